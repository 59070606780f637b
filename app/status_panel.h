#pragma once
// The status area under the dialog's buttons: the state, the counters, the device's
// figures, the sender and a level meter. Shows a sample; takes no focus and no input.
// UI thread only.

#include <QWidget>
#include <array>

class QLabel;
class QProgressBar;
struct StatusSample;

class CStatusPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CStatusPanel(QWidget* parent = nullptr);

  void Show(const StatusSample& sample);

 private:
  QLabel* m_state = nullptr;
  std::array<QLabel*, 7> m_counters{};
  QLabel* m_device = nullptr;
  QLabel* m_sender = nullptr;
  QProgressBar* m_meter = nullptr;
  QLabel* m_level = nullptr;
};
