/*
 * Runs one PulseAudio daemon from a script that the constructor writes into the server's temporary
 * folder. Each start spawns the daemon on that script, waits for its socket and then records the
 * monitors.
 */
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

const char* PrivatePulseServer::StartOnce() {
  const std::string socket = m_dir + "/native";
  // WaitForPath only asks whether the path exists, so a socket left by an earlier run would pass
  // for the new one.
  unlink(socket.c_str());
  mkdir((m_dir + "/run").c_str(), 0700);
  m_pid = Spawn(
      {"pulseaudio", "-n", "-F", m_dir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
       "--use-pid-file=no", "--disallow-module-loading=no", "--log-target=stderr"},
      "server.log");
  if (m_pid <= 0 || !WaitForPath(socket, m_pid)) return "start-up";
  return RecordMonitors(socket) ? nullptr : "recording the monitors";
}

void PrivatePulseServer::Kill() {
  StopMonitors();
  EndProcess(m_pid);
}
