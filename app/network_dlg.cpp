/*
 * Fills a form from a NetworkSettings, reads it back as one, and lets OK close the dialog only
 * when those values resolve. The constructor copies the settings into the widgets and keeps
 * nothing else, so the widgets are the only state and Settings() reads them afresh on each call.
 * accept() passes that reading to CNetworkChoice::Resolve and uses only the problem it returns;
 * the plan is dropped. After an accepted exec() the caller takes the values from Settings().
 */
#include "app/network_dlg.h"

#include <net/if.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/dialog_units.h"
#include "app/network_choice.h"

namespace {

// The system's list ends with an entry whose index is 0. If it cannot be read the result is empty,
// and a name can still be typed into the editable box.
QStringList InterfaceNames() {
  QStringList names;
  if (struct if_nameindex* list = if_nameindex()) {
    for (const struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
      names << QString::fromLocal8Bit(entry->if_name);
    // Frees the array and the names in it, so only after the loop has converted each name to a
    // QString.
    if_freenameindex(list);
  }
  return names;
}

// Hands the widget back under its own type, so that it can be created, named and stored in one
// expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

CNetworkDlg::CNetworkDlg(const NetworkSettings& settings, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Network"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(CDialogUnits::DialogFont());
  setModal(true);

  m_editListen = Named(new QLineEdit(settings.listen, this), "listen");
  m_editListen->setPlaceholderText(QStringLiteral("0.0.0.0"));
  m_editGroup = Named(new QLineEdit(settings.group, this), "group");
  m_editGroup->setPlaceholderText(tr("none"));
  m_comboInterface = Named(new QComboBox(this), "interface");
  m_comboInterface->setEditable(true);
  // The empty first entry lets the user go back to naming no interface; the placeholder then
  // shows.
  m_comboInterface->addItems(QStringList{QString()} + InterfaceNames());
  m_comboInterface->lineEdit()->setPlaceholderText(tr("the system's choice"));
  // An editable box takes text that is not in its list, so a saved interface that is absent now
  // still shows.
  m_comboInterface->setCurrentText(settings.interfaceName);
  m_editAllow = Named(new QLineEdit(settings.allow.join(u' '), this), "allow");
  m_editAllow->setPlaceholderText(tr("every sender"));
  // Room for an IPv6 network and a second sender beside it.
  m_editAllow->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
  m_comboRate = Named(new QComboBox(this), "rate");
  m_comboRate->setEditable(true);
  // Suggestions only: another rate can be typed, and Resolve judges it at OK.
  for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000})
    m_comboRate->addItem(QString::number(rate));
  m_comboRate->setCurrentText(settings.rate.isEmpty() ? QStringLiteral("44100") : settings.rate);
  m_comboChannels = Named(new QComboBox(this), "channels");
  // The item's data carries the setting and its text is free to be translated: "2 (stereo)" gives
  // "2".
  m_comboChannels->addItem(tr("1 (mono)"), QStringLiteral("1"));
  m_comboChannels->addItem(tr("2 (stereo)"), QStringLiteral("2"));
  // A value read from the file that is neither stays in view, for OK to refuse.
  const QString channels = settings.channels.isEmpty() ? QStringLiteral("1") : settings.channels;
  // With "6", for example, findData gives -1, so a third item is added and the next line selects
  // it at index 2.
  if (m_comboChannels->findData(channels) < 0) m_comboChannels->addItem(channels, channels);
  m_comboChannels->setCurrentIndex(m_comboChannels->findData(channels));

  auto* form = new QFormLayout;
  form->addRow(tr("&Local address:"), m_editListen);
  form->addRow(tr("Multicast &group:"), m_editGroup);
  form->addRow(tr("&Interface:"), m_comboInterface);
  form->addRow(tr("&Allowed senders:"), m_editAllow);
  form->addRow(tr("Sample &rate (Hz):"), m_comboRate);
  form->addRow(tr("&Channels:"), m_comboChannels);
  auto* hint = new QLabel(tr("Allowed senders are addresses or networks (address/prefix), "
                             "separated by spaces. The choices take effect at the next Start."),
                          this);
  hint->setWordWrap(true);
  // Buttons of its own words: Qt's standard ones would stay English in Japanese.
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &CNetworkDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CNetworkDlg::reject);
  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addWidget(hint);
  column->addWidget(buttons);
}

NetworkSettings CNetworkDlg::Settings() const {
  // A run of blanks and commas counts as one separator, so "a, b" gives two entries; blank text
  // gives an empty list, not one empty entry.
  static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
  NetworkSettings settings;
  settings.listen = m_editListen->text().trimmed();
  settings.group = m_editGroup->text().trimmed();
  settings.interfaceName = m_comboInterface->currentText().trimmed();
  settings.allow = m_editAllow->text().split(separators, Qt::SkipEmptyParts);
  settings.rate = m_comboRate->currentText().trimmed();
  settings.channels = m_comboChannels->currentData().toString();
  return settings;
}

// Overrides the dialog's own accept, so the dialog closes as accepted only through the base call
// below, once Resolve finds no problem.
void CNetworkDlg::accept() {
  NetworkPlan plan;
  const std::optional<NetworkProblem> problem = CNetworkChoice::Resolve(Settings(), plan);
  if (!problem) return QDialog::accept();
  ReportError(problem->message);
  // In the order of NetworkProblem::Field.
  QWidget* const fields[] = {m_editListen, m_editGroup, m_comboInterface,
                             m_editAllow,  m_comboRate, m_comboChannels};
  // Rate, for example, has the value 4 and selects m_comboRate. A new Field needs its widget at
  // the same position in the array.
  fields[static_cast<int>(problem->field)]->setFocus();
}

void CNetworkDlg::ReportError(const QString& text) {
  QMessageBox::warning(this, windowTitle(), text);
}
