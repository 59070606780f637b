#include "app/tavelin_dlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "app/about_dlg.h"
#include "app/dialog_units.h"
#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "res/resource.h"
#include "res/strings.h"
#include "settings/settings.h"

CTavelinDlg::CTavelinDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Tavelin"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(CDialogUnits::DialogFont());
  CreateControls();

  AddAboutEntry();
  setWindowIcon(LoadAppIcon());
  FillDeviceList();
  ApplySettings();
  m_pPool = std::make_unique<CBufferPool>();
  m_pPool->Initialize();
  m_pWaveOut = std::make_unique<CWaveOutContext>();
  m_pWaveOut->m_pPool = m_pPool.get();
  m_pSocket = std::make_unique<CReceiverSocket>();
  m_pSocket->m_pWaveOut = m_pWaveOut.get();
  m_pSocket->m_pPool = m_pPool.get();

  Stabilize();
  m_editPort->setFocus();
}

CTavelinDlg::~CTavelinDlg() {
  // The socket first, so no datagram reaches a closed device; the device before the
  // pool, since its close notice moves buffers on the pool's lists.
  m_pSocket.reset();
  if (m_pWaveOut) CloseWaveOutDevice(*m_pWaveOut);
  m_pWaveOut.reset();
  m_pPool.reset();
}

void CTavelinDlg::CreateControls() {
  const CDialogUnits units(font());
  setFixedSize(units.ToPixels(154, 95));

  // Creation order is the tab order. OK and Cancel stay hidden; they carry Enter and Esc.
  m_btnOk = new QPushButton(tr("OK"), this);
  m_btnOk->setGeometry(units.ToPixels(97, 7, 50, 14));
  m_btnOk->setDefault(true);
  m_btnOk->hide();
  m_btnCancel = new QPushButton(tr("キャンセル"), this);
  m_btnCancel->setGeometry(units.ToPixels(97, 22, 50, 14));
  m_btnCancel->hide();
  connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  m_editPort = new QLineEdit(this);
  m_editPort->setObjectName(QStringLiteral("portNo"));
  m_editPort->setGeometry(units.ToPixels(7, 22, 42, 12));
  m_editPort->installEventFilter(this);

  auto* label = new QLabel(tr("UDP Port No."), this);
  label->setGeometry(units.ToPixels(7, 7, 49, 12));
  label->setBuddy(m_editPort);

  m_comboDevice = new QComboBox(this);
  m_comboDevice->setObjectName(QStringLiteral("device"));
  const QRect combo = units.ToPixels(7, 41, 140, 29);
  m_comboDevice->setGeometry(combo.x(), combo.y(), combo.width(),
                             m_comboDevice->sizeHint().height());

  m_btnStart = new QPushButton(tr("Start"), this);
  m_btnStart->setObjectName(QStringLiteral("start"));
  m_btnStart->setGeometry(units.ToPixels(7, 67, 39, 21));
  m_btnStop = new QPushButton(tr("Stop"), this);
  m_btnStop->setObjectName(QStringLiteral("stop"));
  m_btnStop->setGeometry(units.ToPixels(56, 68, 39, 20));
  m_btnSave = new QPushButton(tr("Save"), this);
  m_btnSave->setObjectName(QStringLiteral("save"));
  m_btnSave->setGeometry(units.ToPixels(106, 69, 41, 19));
  connect(m_btnStart, &QPushButton::clicked, this, &CTavelinDlg::OnBnClickedStart);
  connect(m_btnStop, &QPushButton::clicked, this, &CTavelinDlg::OnBnClickedStop);
  connect(m_btnSave, &QPushButton::clicked, this, &CTavelinDlg::OnBnClickedSave);
}

void CTavelinDlg::AddAboutEntry() {
  // No window menu to extend here: the entry lives in the dialog's context menu and
  // answers its mnemonic from anywhere in the dialog.
  const QString text = LoadResString(IDS_ABOUTBOX);
  if (text.isEmpty()) return;
  m_pAboutAction = new QAction(text, this);
  m_pAboutAction->setShortcut(QKeySequence::mnemonic(text));
  m_pAboutAction->setShortcutContext(Qt::WindowShortcut);
  connect(m_pAboutAction, &QAction::triggered, this, &CTavelinDlg::OnAbout);
  addAction(m_pAboutAction);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CTavelinDlg::FillDeviceList() {
  // One entry per device number, even for a device whose name cannot be read, so that
  // positions stay device numbers.
  const unsigned count = waveOutGetNumDevs();
  for (unsigned device = 0; device < count; ++device) {
    WAVEOUTCAPSW caps;
    waveOutGetDevCapsW(device, &caps, sizeof caps);
    m_comboDevice->addItem(QString::fromUtf16(caps.szPname));
  }
  // Nothing chosen until the user or the settings file chooses.
  m_comboDevice->setCurrentIndex(-1);
}

void CTavelinDlg::ApplySettings() {
  const LoadedSettings loaded = LoadSettings();
  if (loaded.portText) m_editPort->setText(*loaded.portText);
  if (loaded.deviceId)
    m_comboDevice->setCurrentIndex(SelectionForDeviceId(*loaded.deviceId, m_comboDevice->count()));
}

void CTavelinDlg::Stabilize() {
  m_btnStart->setEnabled(m_state == State::Idle);
  m_btnStop->setEnabled(m_state == State::Running);
}

int CTavelinDlg::GetPortNo() const { return ReadDecimalPrefix(m_editPort->text()); }

int CTavelinDlg::SelectedDevice() const { return std::max(m_comboDevice->currentIndex(), 0); }

void CTavelinDlg::OnBnClickedStart() {
  const int port = GetPortNo();
  if (port < 1 || port > 65535) {
    ReportError(m_editPort->text().isEmpty()
                    ? tr("Enter a UDP port number from 1 to 65535.")
                    : tr("\"%1\" is not a usable UDP port number. Enter a number from 1 to 65535.")
                          .arg(m_editPort->text()));
    return;
  }
  const int device = SelectedDevice();
  const MMRESULT opened = OpenWaveOutDevice(*m_pWaveOut, static_cast<unsigned>(device));
  if (opened != WAVEOUT_OK) {
    const QString name = device < m_comboDevice->count()
                             ? QStringLiteral("\"%1\"").arg(m_comboDevice->itemText(device))
                             : tr("number %1").arg(device);
    ReportError(tr("The output device %1 could not be opened.\n%2")
                    .arg(name, QString::fromStdString(waveOutGetErrorText(opened))));
    return;
  }
  if (!m_pSocket->Create(static_cast<quint16>(port))) {
    const QString reason = m_pSocket->LastError();
    CloseWaveOutDevice(*m_pWaveOut);
    ReportError(reason);
    return;
  }
  m_state = State::Running;
  Stabilize();
}

void CTavelinDlg::OnBnClickedStop() {
  m_pSocket->Close();
  CloseWaveOutDevice(*m_pWaveOut);
  m_state = State::Idle;
  Stabilize();
}

void CTavelinDlg::OnBnClickedSave() {
  try {
    SaveSettings(GetPortNo(), SelectedDevice());
  } catch (const CXmlError& error) {
    ReportError(tr("The settings could not be saved.\n%1").arg(error.Description()));
  }
}

void CTavelinDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CTavelinDlg::ReportError(const QString& text) {
  QMessageBox::warning(this, windowTitle(), text);
}

bool CTavelinDlg::eventFilter(QObject* watched, QEvent* event) {
  // The port box takes typed digits only; text set otherwise (a loaded file) stays as it is.
  if (watched == m_editPort && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool plain =
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const QString text = key->text();
    if (plain && !text.isEmpty() && text.front().isPrint() &&
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
      QApplication::beep();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CTavelinDlg::keyPressEvent(QKeyEvent* event) {
  // Enter anywhere but on a push button is the hidden OK button's command.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & ~Qt::KeypadModifier)) {
    m_btnOk->click();
    return;
  }
  QDialog::keyPressEvent(event);
}
