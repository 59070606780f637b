#include "pulse_server.h"

#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

std::vector<NullSink> DefaultTestSinks() {
  return {{"tavelin_a", "Tavelin Test A"},
          {"tavelin_b", "テスト出力 B"},
          {"tavelin_c", "Tavelin Test C"}};
}

PrivatePulseServer::PrivatePulseServer(std::vector<NullSink> sinks) : m_sinks(std::move(sinks)) {
  // Short: the socket path must fit a sockaddr_un.
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavelin-pa-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_dir = pattern;
  std::ofstream config(m_dir + "/server.pa");
  for (const NullSink& sink : m_sinks) {
    config << "load-module module-null-sink sink_name=" << sink.name
           << " format=s16le rate=44100 channels=1 sink_properties=\"device.description='"
           << sink.description << "'\"\n";
  }
  // The socket last: once it exists, the sinks do too.
  config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_dir
         << "/native\n";
}

PrivatePulseServer::~PrivatePulseServer() {
  Kill();
  std::string command = "rm -rf '" + m_dir + "'";
  if (system(command.c_str()) != 0) {
  }
}

bool PrivatePulseServer::Start() {
  Kill();
  const std::string socket = m_dir + "/native";
  unlink(socket.c_str());
  mkdir((m_dir + "/run").c_str(), 0700);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", m_dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_dir + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    const std::string log = m_dir + "/server.log";
    freopen(log.c_str(), "a", stdout);
    freopen(log.c_str(), "a", stderr);
    const std::string config = m_dir + "/server.pa";
    execlp("pulseaudio", "pulseaudio", "-n", "-F", config.c_str(), "--daemonize=no",
           "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-module-loading=no",
           "--log-target=stderr", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return false;
  m_pid = pid;
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = access(socket.c_str(), F_OK) == 0;
    if (!up && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    if (!up) usleep(50 * 1000);
  }
  if (!up) return false;
  for (const NullSink& sink : m_sinks) {
    m_monitors.push_back(std::make_unique<MonitorRecorder>(sink.name));
    if (!m_monitors.back()->Ok()) return false;
  }
  for (int i = 0; i < 100; ++i) {
    if (std::all_of(m_monitors.begin(), m_monitors.end(),
                    [](const auto& m) { return m->Size() > 0; }))
      return true;
    usleep(50 * 1000);
  }
  return false;
}

void PrivatePulseServer::Kill() {
  if (m_pid <= 0) return;
  m_monitors.clear();
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

MonitorRecorder::MonitorRecorder(const std::string& sinkName) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = 441 * 2;  // 10 ms
  int error = 0;
  const std::string monitor = sinkName + ".monitor";
  m_stream = pa_simple_new(nullptr, "tavelin-test", PA_STREAM_RECORD, monitor.c_str(), "monitor",
                           &spec, nullptr, &attr, &error);
  m_ok = m_stream != nullptr;
  if (m_ok) m_thread = std::thread(&MonitorRecorder::Run, this);
}

MonitorRecorder::~MonitorRecorder() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_stream) pa_simple_free(m_stream);
}

void MonitorRecorder::Run() {
  char chunk[882];
  int error = 0;
  while (!m_stop) {
    if (pa_simple_read(m_stream, chunk, sizeof chunk, &error) < 0) return;
    std::lock_guard lock(m_lock);
    m_data.insert(m_data.end(), chunk, chunk + sizeof chunk);
  }
}

std::vector<char> MonitorRecorder::Snapshot(size_t mark) const {
  std::lock_guard lock(m_lock);
  return WithoutSilence(m_data, mark);
}

size_t MonitorRecorder::Size() const {
  std::lock_guard lock(m_lock);
  return m_data.size();
}

std::vector<long> FindBlocksInOrder(const std::vector<char>& recording,
                                    const std::vector<std::vector<char>>& blocks) {
  std::vector<long> offsets;
  auto from = recording.begin();
  for (const auto& block : blocks) {
    auto it = block.empty() ? recording.end()
                            : std::search(from, recording.end(), block.begin(), block.end());
    if (it == recording.end()) {
      offsets.push_back(-1);
      continue;
    }
    offsets.push_back(it - recording.begin());
    from = it + static_cast<long>(block.size());
  }
  return offsets;
}

std::vector<char> WithoutSilence(const std::vector<char>& recording, size_t from) {
  std::vector<char> sound;
  for (size_t i = from & ~size_t{1}; i + 1 < recording.size(); i += 2) {
    if (recording[i] == 0 && recording[i + 1] == 0) continue;
    sound.push_back(recording[i]);
    sound.push_back(recording[i + 1]);
  }
  return sound;
}

bool ContainsBytes(const std::vector<char>& recording, const std::vector<char>& block) {
  return std::search(recording.begin(), recording.end(), block.begin(), block.end()) !=
         recording.end();
}

bool IsSilent(const std::vector<char>& recording) {
  return std::all_of(recording.begin(), recording.end(), [](char c) { return c == 0; });
}

std::vector<char> TestBlock(size_t bytes, uint32_t seed) {
  std::vector<char> block(bytes);
  uint32_t state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < bytes; ++i) {
    state = state * 1664525u + 1013904223u;
    char byte = static_cast<char>(state >> 24);
    block[i] = byte == 0 ? 1 : byte;
  }
  return block;
}
