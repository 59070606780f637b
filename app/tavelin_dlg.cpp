#include "app/tavelin_dlg.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "app/about_dlg.h"
#include "app/audio_path.h"
#include "app/command_line.h"
#include "app/dialog_units.h"
#include "app/network_dlg.h"
#include "app/status_model.h"
#include "app/status_panel.h"
#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"
#include "res/resource.h"
#include "res/strings.h"
#include "settings/settings.h"

CTavelinDlg::CTavelinDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Tavelin"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(CDialogUnits::DialogFont());
  CreateControls();

  AddContextEntries();
  setWindowIcon(LoadAppIcon());
  waveOutSetDeviceListProc(&CTavelinDlg::OnDeviceListNotice, reinterpret_cast<uintptr_t>(this));
  FillDeviceList();
  ApplySettings();
  m_pPool = std::make_unique<CBufferPool>();
  m_pPool->Initialize();
  m_pWaveOut = std::make_unique<CWaveOutContext>();
  m_pSocket = std::make_unique<CReceiverSocket>();
  m_pStats = std::make_unique<CReceiverStats>();
  WireAudioPath(*m_pPool, *m_pWaveOut, *m_pSocket, *m_pStats);
  m_pStatus = std::make_unique<CStatusModel>(*m_pStats, *m_pWaveOut);

  Stabilize();
  m_editPort->setFocus();
}

CTavelinDlg::~CTavelinDlg() {
  // No list notice may start once the dialog begins to go; one already queued goes with it.
  waveOutSetDeviceListProc(nullptr, 0);
  m_pStatus.reset();
  // The socket first, so no datagram reaches a closed device; the device before the
  // pool, since its close notice moves buffers on the pool's lists.
  m_pSocket.reset();
  if (m_pWaveOut) CloseWaveOutDevice(*m_pWaveOut);
  m_pWaveOut.reset();
  m_pPool.reset();
}

void CTavelinDlg::CreateControls() {
  const CDialogUnits units(font());
  // The status area adds to the bottom; everything above it keeps its place.
  setFixedSize(units.ToPixels(154, 180));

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
  // A device the user picks replaces one that was named but not there.
  connect(m_comboDevice, &QComboBox::activated, this, [this] {
    m_savedDevice.reset();
    m_wantedDevice.reset();
  });

  m_pStatusPanel = new CStatusPanel(this);
  m_pStatusPanel->setGeometry(units.ToPixels(7, 95, 140, 80));
  m_pRefreshTimer = new QTimer(this);
  m_pRefreshTimer->setInterval(kRefreshMs);
  connect(m_pRefreshTimer, &QTimer::timeout, this, &CTavelinDlg::Refresh);
}

void CTavelinDlg::AddContextEntries() {
  // No window menu to extend here: the entries live in the dialog's context menu, and
  // About answers its mnemonic from anywhere in the dialog.
  const QString text = LoadResString(IDS_ABOUTBOX);
  if (!text.isEmpty()) {
    m_pAboutAction = new QAction(text, this);
    m_pAboutAction->setShortcut(QKeySequence::mnemonic(text));
    m_pAboutAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_pAboutAction, &QAction::triggered, this, &CTavelinDlg::OnAbout);
    addAction(m_pAboutAction);
  }
  // For this session only; the settings file keeps its two values.
  m_pExactAction = new QAction(tr("&Exact timing"), this);
  m_pExactAction->setCheckable(true);
  connect(m_pExactAction, &QAction::toggled, this, [](bool exact) { waveOutSetExact(exact); });
  addAction(m_pExactAction);
  m_pNetworkAction = new QAction(tr("&Network..."), this);
  connect(m_pNetworkAction, &QAction::triggered, this, &CTavelinDlg::OnNetwork);
  addAction(m_pNetworkAction);
  m_pOnlySenderAction = new QAction(tr("&Play only from this sender"), this);
  connect(m_pOnlySenderAction, &QAction::triggered, this, &CTavelinDlg::OnPlayOnlyFromSender);
  addAction(m_pOnlySenderAction);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CTavelinDlg::FillDeviceList() {
  m_devices = ReadDeviceList();
  m_comboDevice->clear();
  for (const DeviceEntry& device : m_devices) m_comboDevice->addItem(device.name);
  // Nothing chosen until the user or the settings file chooses.
  m_comboDevice->setCurrentIndex(-1);
}

void CTavelinDlg::ApplySettings() {
  m_network = LoadNetworkSettings().value_or(NetworkSettings{});
  const LoadedSettings loaded = LoadSettings();
  if (loaded.portText) m_editPort->setText(*loaded.portText);
  if (!loaded.deviceId) return;
  // A server slow to start lists nothing yet: the number then waits for the first list.
  if (m_devices.isEmpty())
    m_savedDevice = loaded.deviceId;
  else
    m_comboDevice->setCurrentIndex(SelectionForDeviceId(*loaded.deviceId, m_comboDevice->count()));
}

void CTavelinDlg::ApplyOptions(const StartOptions& options) {
  if (options.port) m_editPort->setText(*options.port);
  if (options.device) {
    m_comboDevice->setCurrentIndex(-1);
    m_savedDevice.reset();
    m_wantedDevice = options.device;
    ChooseWantedDevice();
  }
  options.network.ApplyTo(m_network);
  if (options.exact) m_pExactAction->setChecked(true);
  if (options.start)
    QMetaObject::invokeMethod(m_btnStart, &QPushButton::click, Qt::QueuedConnection);
}

void CTavelinDlg::ChooseWantedDevice() {
  if (!m_wantedDevice) return;
  const int index = FindDevice(m_devices, *m_wantedDevice);
  if (index < 0) return;
  m_comboDevice->setCurrentIndex(index);
  m_wantedDevice.reset();
}

void CTavelinDlg::OnDeviceListNotice(uintptr_t instance) {
  auto* dialog = reinterpret_cast<CTavelinDlg*>(instance);
  // One re-read answers any number of notices that come before it runs. A queued call
  // dies with the dialog, should it go first.
  if (dialog->m_listNoticeQueued.exchange(true)) return;
  QMetaObject::invokeMethod(dialog, &CTavelinDlg::OnDeviceListChanged, Qt::QueuedConnection);
}

void CTavelinDlg::OnDeviceListChanged() {
  m_listNoticeQueued = false;
  const int current = m_comboDevice->currentIndex();
  const QString keptId = current >= 0 ? m_devices.value(current).id : QString();
  FillDeviceList();
  if (!keptId.isEmpty()) m_comboDevice->setCurrentIndex(IndexOfDeviceId(m_devices, keptId));
  // A saved number counts for the first list only; a named device, until it is there.
  if (m_savedDevice && !m_devices.isEmpty()) {
    m_comboDevice->setCurrentIndex(SelectionForDeviceId(*m_savedDevice, m_comboDevice->count()));
    m_savedDevice.reset();
  }
  ChooseWantedDevice();
}

void CTavelinDlg::Stabilize() {
  const bool running = m_state == State::Running;
  m_btnStart->setEnabled(!running);
  m_btnStop->setEnabled(running);
  m_pOnlySenderAction->setEnabled(running && m_pStatus->Last().lastSender.has_value());
  // No timer at all while idle.
  if (!running)
    m_pRefreshTimer->stop();
  else if (!m_pRefreshTimer->isActive())
    m_pRefreshTimer->start();
}

void CTavelinDlg::Refresh() {
  m_pStatusPanel->Show(m_pStatus->Sample());
  Stabilize();
}

int CTavelinDlg::GetPortNo() const { return ReadDecimalPrefix(m_editPort->text()); }

int CTavelinDlg::SelectedDevice() const { return std::max(m_comboDevice->currentIndex(), 0); }

void CTavelinDlg::OnBnClickedStart() {
  // With no list at all, Start says why there is none, as without a window.
  if (m_wantedDevice && !m_devices.isEmpty()) {
    ReportError(tr("There is no output device \"%1\".").arg(*m_wantedDevice));
    return;
  }
  const QString error = StartAudioPath(*m_pWaveOut, *m_pSocket, m_editPort->text(),
                                       static_cast<unsigned>(SelectedDevice()), m_network);
  if (!error.isEmpty()) {
    ReportError(error);
    return;
  }
  m_pStatus->Start(m_pSocket->LocalPort());
  m_state = State::Running;
  Stabilize();
  Refresh();
}

void CTavelinDlg::OnBnClickedStop() {
  m_pStatus->Sample();  // the device's last figures, while it is still open
  StopAudioPath(*m_pWaveOut, *m_pSocket);
  m_pStatus->Stop();
  m_state = State::Idle;
  Stabilize();
  Refresh();
}

void CTavelinDlg::OnBnClickedSave() {
  try {
    SaveSettings(GetPortNo(), SelectedDevice());
    // Only a user of the network choices gets the second file; once there, it follows them.
    if (!m_network.IsDefault() || QFileInfo::exists(QString::fromLatin1(kNetworkFileName)))
      SaveNetworkSettings(m_network);
  } catch (const CXmlError& error) {
    ReportError(tr("The settings could not be saved.\n%1").arg(error.Description()));
  }
}

void CTavelinDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CTavelinDlg::OnNetwork() {
  CNetworkDlg dialog(m_network, this);
  if (dialog.exec() == QDialog::Accepted) m_network = dialog.Settings();
}

void CTavelinDlg::OnPlayOnlyFromSender() {
  const std::optional<SenderId> sender = m_pStats->LastSender();
  if (!sender) return;
  m_network.allow = {QString::fromStdString(sender->address.ToString())};
  // At once, not at the next Start: the other sender is what the user wants gone.
  m_pSocket->SetAllowList({AllowOnly(sender->address)});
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
