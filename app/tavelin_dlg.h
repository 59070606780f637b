#pragma once
// The main dialog: a UDP port, an output device, and Start, Stop and Save, with the
// status of the audio path below. It owns the whole audio path (pool, device context,
// receiver socket, counters) from construction to destruction, and follows the sound
// system's device list. UI thread only, but for the device list notice (see there).

#include <QDialog>
#include <QList>
#include <atomic>
#include <memory>
#include <optional>

#include "app/device_list.h"
#include "settings/network_settings.h"

class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class CBufferPool;
class CReceiverSocket;
class CStatusModel;
class CStatusPanel;
struct CReceiverStats;
struct CWaveOutContext;
struct StartOptions;

class CTavelinDlg : public QDialog {
  Q_OBJECT

 public:
  enum class State { Idle, Running };

  // How often the status area is refreshed while running.
  static constexpr int kRefreshMs = 250;

  explicit CTavelinDlg(QWidget* parent = nullptr);
  ~CTavelinDlg() override;

  State CurrentState() const { return m_state; }
  // The port box read with the decimal-prefix rule; any integer, unchecked.
  int GetPortNo() const;
  // The About entry, or nullptr when its string is empty.
  QAction* AboutAction() const { return m_pAboutAction; }
  // The context menu's "Exact timing" entry.
  QAction* ExactAction() const { return m_pExactAction; }
  // The context menu's "Network..." entry, and "Play only from this sender", enabled while
  // running once someone has sent.
  QAction* NetworkAction() const { return m_pNetworkAction; }
  QAction* OnlySenderAction() const { return m_pOnlySenderAction; }
  // The network choices the next Start uses and Save keeps.
  const NetworkSettings& Network() const { return m_network; }

  // Applies the command line over what setting.xml and network.xml said: fills the boxes
  // and the network choices, sets exact timing, and with `start` presses Start once the
  // event loop runs. A device that is not in the list yet is chosen when it appears; until
  // then Start refuses.
  void ApplyOptions(const StartOptions& options);

 protected:
  // Tells the user why something failed. Modal; socket notices go on being handled.
  virtual void ReportError(const QString& text);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The output layer's list notice: runs on the sound system's thread while the dialog
  // is registered (its destructor unregisters first), and only queues a re-read.
  static void OnDeviceListNotice(uintptr_t instance);

  void CreateControls();
  void AddContextEntries();
  void FillDeviceList();
  void ApplySettings();
  void ChooseWantedDevice();
  void Stabilize();
  void Refresh();
  int SelectedDevice() const;

  void OnBnClickedStart();
  void OnBnClickedStop();
  void OnBnClickedSave();
  void OnAbout();
  void OnNetwork();
  void OnPlayOnlyFromSender();
  void OnDeviceListChanged();

  State m_state = State::Idle;
  std::unique_ptr<CReceiverSocket> m_pSocket;
  std::unique_ptr<CBufferPool> m_pPool;
  std::unique_ptr<CWaveOutContext> m_pWaveOut;
  std::unique_ptr<CReceiverStats> m_pStats;
  std::unique_ptr<CStatusModel> m_pStatus;

  // The list the device box shows; positions are device numbers.
  QList<DeviceEntry> m_devices;
  // The saved device number while the list has been empty since start-up.
  std::optional<int> m_savedDevice;
  // A device the command line named that the list does not hold yet.
  std::optional<QString> m_wantedDevice;
  std::atomic<bool> m_listNoticeQueued{false};
  // From network.xml, the command line, the Network dialog and "Play only from this sender".
  NetworkSettings m_network;

  QPushButton* m_btnOk = nullptr;
  QPushButton* m_btnCancel = nullptr;
  QLineEdit* m_editPort = nullptr;
  QComboBox* m_comboDevice = nullptr;
  QPushButton* m_btnStart = nullptr;
  QPushButton* m_btnStop = nullptr;
  QPushButton* m_btnSave = nullptr;
  CStatusPanel* m_pStatusPanel = nullptr;
  QTimer* m_pRefreshTimer = nullptr;
  QAction* m_pAboutAction = nullptr;
  QAction* m_pExactAction = nullptr;
  QAction* m_pNetworkAction = nullptr;
  QAction* m_pOnlySenderAction = nullptr;
};
