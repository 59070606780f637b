#pragma once
// Shared bits of the audio tests: spinning the Qt event loop, sending to 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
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

// Sends to the loopback address of its own family: 127.0.0.1 from 127.0.0.1, or from
// another address of 127.0.0.0/8 when given one, or ::1 from ::1.
class LoopbackSender {
 public:
  enum class Family { Ipv4, Ipv6 };
  explicit LoopbackSender(Family family = Family::Ipv4, uint32_t from = INADDR_LOOPBACK)
      : m_family(family),
        m_fd(::socket(family == Family::Ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0)) {
    if (family == Family::Ipv4 && from != INADDR_LOOPBACK) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(from);
      ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
  }
  ~LoopbackSender() { ::close(m_fd); }
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  bool Send(quint16 port, const std::vector<char>& bytes) const {
    sockaddr_storage to{};
    socklen_t length = 0;
    if (m_family == Family::Ipv4) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(to);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    length) == static_cast<ssize_t>(bytes.size());
  }
  // The port the system gave this sender at its first send.
  quint16 LocalPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }

 private:
  Family m_family;
  int m_fd;
};

// Counts the datagrams the receiver handled, so that tests know when one was read.
class CountingSocket : public CReceiverSocket {
 public:
  int received = 0;
  // When set, called around every receive: true before it, false after it.
  std::function<void(bool)> around;

  // Public, so that a test can deliver a notice by hand.
  void OnReceive(int errorCode) override {
    ++received;
    if (around) around(true);
    CReceiverSocket::OnReceive(errorCode);
    if (around) around(false);
  }
};
