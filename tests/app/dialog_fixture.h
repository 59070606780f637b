#pragma once
// Shared pieces of the dialog tests: a dialog that records its error messages instead of
// showing them, a driver that deals with modal windows as they open, and small helpers
// for ports.

#include <QApplication>
#include <QHostAddress>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>
#include <functional>

#include "app/tavelin_dlg.h"
#include "audio/output/fake_backend.h"
#include "temp_current_dir.h"

class RecordingDialog : public CTavelinDlg {
 public:
  QStringList m_errors;

 protected:
  void ReportError(const QString& text) override { m_errors.append(text); }
};

// A test row's surroundings: the scripted output backend in the real one's place, and a
// current directory of its own. Make it in init() (or first thing in the row).
struct FakeRow {
  explicit FakeRow(std::vector<std::u16string> devices) : fake(std::move(devices)) {
    SetWaveBackend(&fake);
  }
  ~FakeRow() { SetWaveBackend(nullptr); }
  FakeRow(const FakeRow&) = delete;
  FakeRow& operator=(const FakeRow&) = delete;

  FakeWaveBackend fake;
  TempCurrentDir dir;
};

template <typename T>
T* Child(QWidget* dialog, const char* name) {
  T* child = dialog->findChild<T*>(QString::fromLatin1(name));
  if (!child) qFatal("no control named %s", name);
  return child;
}

// A port nobody holds right now.
inline quint16 FreeUdpPort() {
  QUdpSocket probe;
  if (!probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress)) return 0;
  return probe.localPort();
}

// True when nobody holds `port`: a test socket can bind it exclusively.
inline bool PortIsFree(quint16 port) {
  QUdpSocket probe;
  return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

inline void SendDatagram(quint16 port, const std::vector<char>& bytes) {
  QUdpSocket sender;
  sender.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                       port);
}

// While it lives, hands every popup or modal window that opens to `handle` (from the event
// loop, so the handler may end the window); gives up after about ten seconds.
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(QWidget*)> handle) : m_handle(std::move(handle)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (++m_ticks > 500) return m_timer.stop();
      QWidget* window = QApplication::activePopupWidget();
      if (!window) window = QApplication::activeModalWidget();
      if (!window) m_last = nullptr;
      if (window && window != m_last) {
        m_last = window;
        QMetaObject::invokeMethod(
            window, [this, window] { m_handle(window); }, Qt::QueuedConnection);
      }
    });
    m_timer.start(20);
  }

 private:
  std::function<void(QWidget*)> m_handle;
  QTimer m_timer;
  QWidget* m_last = nullptr;
  int m_ticks = 0;
};
