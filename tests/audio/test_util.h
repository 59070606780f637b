#pragma once
// Shared bits of the audio tests: spinning the Qt event loop, sending to 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <vector>

#include "audio/receiver_socket.h"

// Runs the event loop until `done` holds or `ms` have passed; returns `done()`.
template <class Done>
bool SpinUntil(Done done, int ms = 3000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return done();
}

inline void SpinFor(int ms) {
  SpinUntil([] { return false; }, ms);
}

class LoopbackSender {
 public:
  LoopbackSender() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~LoopbackSender() { ::close(m_fd); }
  bool Send(quint16 port, const std::vector<char>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }
  // The port the system gave this sender at its first send.
  quint16 LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int m_fd;
};

// Counts the datagrams the receiver handled, so that tests know when one was read.
class CountingSocket : public CReceiverSocket {
 public:
  int received = 0;

  // Public, so that a test can deliver a notice by hand.
  void OnReceive(int errorCode) override {
    ++received;
    CReceiverSocket::OnReceive(errorCode);
  }
};
