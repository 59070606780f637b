/*
 * Holds what the test servers share: a temporary folder, child processes with an environment of
 * their own, logs, and recorders of the sinks' monitors. Start drives the derived class: Kill
 * clears the ground, then StartOnce returns null or the name of the step that failed, which is
 * printed with the logs before another try. A derived StartOnce spawns its processes, waits for
 * their sockets and calls RecordMonitors last, since that needs a server with its sinks loaded.
 */
#include "sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "pipewire_server.h"
#include "pulse_server.h"

namespace {

std::string MakeFolder(const char* prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it is given the string's own buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

std::vector<NullSink> DefaultTestSinks() {
  return {{"tavelin_a", "Tavelin Test A"},
          {"tavelin_b", "テスト出力 B"},
          {"tavelin_c", "Tavelin Test C"}};
}

TestSoundServer::TestSoundServer(std::vector<NullSink> sinks, const char* prefix)
    : m_dir(MakeFolder(prefix)), m_sinks(std::move(sinks)) {}

// The derived destructors call Kill themselves, as a virtual call from here would no longer reach
// their version. By now the folder can go.
TestSoundServer::~TestSoundServer() {
  std::error_code error;
  std::filesystem::remove_all(m_dir, error);
}

pid_t TestSoundServer::Spawn(const std::vector<std::string>& argv, const std::string& log,
                             std::vector<std::pair<std::string, std::string>> env) const {
  env.insert(env.begin(), {{"HOME", m_dir},
                           {"XDG_RUNTIME_DIR", m_dir + "/run"},
                           {"XDG_CONFIG_HOME", m_dir},
                           {"XDG_STATE_HOME", m_dir + "/state"}});
  // Everything is made before the fork: the child of a threaded process only execs.
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(env.begin(), env.end(), [&](const auto& v) { return v.first == name; }))
      entries.push_back(entry);
  }
  // Names listed in env were left out of the inherited entries above, so an empty value removes a
  // variable from the child altogether.
  for (const auto& [name, value] : env)
    if (!value.empty()) entries.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  // These pointers lead into argv and entries, so neither may change before the fork.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  const int out =
      open((m_dir + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes takes its servers with it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || getppid() != parent) _exit(125);
    // The copies made by dup2 do not inherit close-on-exec, so output and errors stay open in the
    // new program while the original descriptor closes.
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid;
}

bool TestSoundServer::WaitForPath(const std::string& path, pid_t& pid, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (access(path.c_str(), F_OK) == 0) return true;
    // With WNOHANG, 0 means that the child is still running, so the wait goes on.
    if (waitpid(pid, nullptr, WNOHANG) != 0) {
      pid = -1;  // reaped: its number may soon name another process
      return false;
    }
    usleep(10 * 1000);
  }
  return false;
}

void TestSoundServer::EndProcess(pid_t& pid) {
  // For kill, 0 or -1 would mean a whole process group or every process it may signal, not one
  // child. The -1 set below also makes a repeated call do nothing.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

void TestSoundServer::ShowLogs(const char* step) const {
  std::fprintf(stderr, "%s server: %s failed\n", Name(), step);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir, error)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream log(entry.path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::fprintf(stderr, "--- %s\n", entry.path().filename().c_str());
    // Shows the last 20 lines: of 50 it starts at index 30, of 12 at 0. Comparing first keeps the
    // unsigned subtraction from wrapping.
    for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
      std::fprintf(stderr, "%s\n", lines[i].c_str());
  }
}

std::string TestSoundServer::NullSinkArguments(const NullSink& sink) {
  return "sink_name=" + sink.name + " format=s16le rate=44100 channels=1" +
         (sink.noRewinds ? " norewinds=1" : "") + " sink_properties=\"device.description='" +
         sink.description + "'\"";
}

bool TestSoundServer::Start() {
  // Now and then, on a busy machine, a start fails (a client turned away, or the sinks not
  // all listed, or none of them the default, within seconds); a second one from scratch
  // settles. A server left half started would be taken for a running one by the next test.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Kill();
    const char* failed = StartOnce();
    if (!failed) return true;
    ShowLogs(failed);
  }
  Kill();
  return false;
}

bool TestSoundServer::RecordMonitors(const std::string& socket) {
  // This holds for the whole test process: MonitorRecorder names no server when it connects, so it
  // finds this one through the variable.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // A server that has just made its socket may still turn a client away.
  for (const NullSink& sink : m_sinks) {
    auto monitor = std::make_unique<MonitorRecorder>(sink.name);
    // At most 20 attempts in all, with 19 pauses of 50 ms between them, or 950 ms.
    for (int tries = 1; !monitor->Ok() && tries < 20; ++tries) {
      usleep(50 * 1000);
      monitor = std::make_unique<MonitorRecorder>(sink.name);
    }
    if (!monitor->Ok()) {
      std::fprintf(stderr, "recording %s: %s\n", sink.name.c_str(), monitor->Error().c_str());
      return false;
    }
    m_monitors.push_back(std::move(monitor));
  }
  // An open stream may not deliver yet, and audio played before it does could be missed. So wait
  // up to about five seconds until each recorder holds data.
  for (int i = 0; i < 100; ++i) {
    if (std::all_of(m_monitors.begin(), m_monitors.end(),
                    [](const auto& m) { return m->Size() > 0; }))
      return true;
    usleep(50 * 1000);
  }
  return false;
}

std::unique_ptr<TestSoundServer> MakeTestSoundServer(const std::string& name,
                                                     std::vector<NullSink> sinks) {
  if (name == "pulse") return std::make_unique<PrivatePulseServer>(std::move(sinks));
  if (name == "pipewire") return std::make_unique<PrivatePipeWireServer>(std::move(sinks));
  return nullptr;
}
