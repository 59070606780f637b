#pragma once
// The main dialog: a UDP port, an output device, and Start, Stop and Save. It owns the
// whole audio path (pool, device context, receiver socket) from construction to
// destruction. UI thread only.

#include <QDialog>
#include <memory>

class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;
class CBufferPool;
class CReceiverSocket;
struct CWaveOutContext;

class CTavelinDlg : public QDialog {
  Q_OBJECT

 public:
  enum class State { Idle, Running };

  explicit CTavelinDlg(QWidget* parent = nullptr);
  ~CTavelinDlg() override;

  State CurrentState() const { return m_state; }
  // The port box read with the decimal-prefix rule; any integer, unchecked.
  int GetPortNo() const;
  // The About entry, or nullptr when its string is empty.
  QAction* AboutAction() const { return m_pAboutAction; }

 protected:
  // Tells the user why something failed. Modal; socket notices go on being handled.
  virtual void ReportError(const QString& text);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void AddAboutEntry();
  void FillDeviceList();
  void ApplySettings();
  void Stabilize();
  int SelectedDevice() const;

  void OnBnClickedStart();
  void OnBnClickedStop();
  void OnBnClickedSave();
  void OnAbout();

  State m_state = State::Idle;
  std::unique_ptr<CReceiverSocket> m_pSocket;
  std::unique_ptr<CBufferPool> m_pPool;
  std::unique_ptr<CWaveOutContext> m_pWaveOut;

  QPushButton* m_btnOk = nullptr;
  QPushButton* m_btnCancel = nullptr;
  QLineEdit* m_editPort = nullptr;
  QComboBox* m_comboDevice = nullptr;
  QPushButton* m_btnStart = nullptr;
  QPushButton* m_btnStop = nullptr;
  QPushButton* m_btnSave = nullptr;
  QAction* m_pAboutAction = nullptr;
};
