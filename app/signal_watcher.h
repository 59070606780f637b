#pragma once
// SIGINT and SIGTERM as a Qt signal on the thread that made the watcher: the handler does
// nothing but write the signal's number to a pipe whose read end a QSocketNotifier
// watches. The previous handlers come back when the watcher goes.
//
// Threads: make and destroy it on the thread whose event loop should hear the signals.
// One watcher at a time: a signal handler has no user data to find its watcher by.

#include <QObject>
#include <csignal>

class QSocketNotifier;

class CSignalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit CSignalWatcher(QObject* parent = nullptr);
  ~CSignalWatcher() override;

 signals:
  void Raised(int signalNumber);

 private:
  void OnReadable();

  int m_pipe[2] = {-1, -1};
  QSocketNotifier* m_pNotifier = nullptr;
  struct sigaction m_oldInt {};
  struct sigaction m_oldTerm {};
};
