#include "pulse_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

PrivatePulseServer::PrivatePulseServer(std::vector<NullSink> sinks)
    : TestSoundServer(std::move(sinks), "tavelin-pa") {
  std::ofstream config(m_dir + "/server.pa");
  for (const NullSink& sink : Sinks())
    config << "load-module module-null-sink " << NullSinkArguments(sink) << "\n";
  // The socket last: once it exists, the sinks do too.
  config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_dir
         << "/native\n";
}

PrivatePulseServer::~PrivatePulseServer() { Kill(); }

bool PrivatePulseServer::Start() {
  // Once in a great while, on a busy machine, a start fails; a second one from scratch
  // settles. A server left half started would be taken for a running one by the next test.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Kill();
    const std::string socket = m_dir + "/native";
    unlink(socket.c_str());
    mkdir((m_dir + "/run").c_str(), 0700);
    m_pid = Spawn(
        {"pulseaudio", "-n", "-F", m_dir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
         "--use-pid-file=no", "--disallow-module-loading=no", "--log-target=stderr"},
        "server.log");
    if (m_pid > 0 && WaitForPath(socket, m_pid) && RecordMonitors(socket)) return true;
    ShowLogs("start-up");
  }
  Kill();
  return false;
}

void PrivatePulseServer::Kill() {
  StopMonitors();
  EndProcess(m_pid);
}
