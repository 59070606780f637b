#include "app/signal_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

// The write end of the current watcher's pipe; read by the handler only.
volatile sig_atomic_t g_writeFd = -1;

void OnSignal(int signalNumber) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  if (::write(g_writeFd, &byte, 1) < 0) {
    // A full pipe already holds a wake-up; nothing else is safe to do here.
  }
  errno = saved;
}

}  // namespace

CSignalWatcher::CSignalWatcher(QObject* parent) : QObject(parent) {
  if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) qFatal("no pipe for the signal watcher");
  g_writeFd = m_pipe[1];
  m_pNotifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
  connect(m_pNotifier, &QSocketNotifier::activated, this, &CSignalWatcher::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &m_oldInt);
  sigaction(SIGTERM, &action, &m_oldTerm);
}

CSignalWatcher::~CSignalWatcher() {
  sigaction(SIGINT, &m_oldInt, nullptr);
  sigaction(SIGTERM, &m_oldTerm, nullptr);
  g_writeFd = -1;
  delete m_pNotifier;
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

void CSignalWatcher::OnReadable() {
  unsigned char byte = 0;
  while (::read(m_pipe[0], &byte, 1) == 1) emit Raised(byte);
}
