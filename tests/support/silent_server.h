#pragma once
// A sound server that takes connections and never answers: a Unix socket that is listened
// on and never read. Point PULSE_SERVER at Address() to try a client against it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class SilentServer {
 public:
  SilentServer() : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    const char* tmp = std::getenv("TMPDIR");
    m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavelin-silent-" + std::to_string(getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    m_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(m_path.c_str());
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_fd, 8) == 0;
  }
  ~SilentServer() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  bool Ok() const { return m_ok; }
  std::string Address() const { return "unix:" + m_path; }

 private:
  int m_fd;
  std::string m_path;
  bool m_ok = false;
};

