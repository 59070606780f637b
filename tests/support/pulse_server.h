#pragma once
// Real parts for tests: a private PulseAudio server with mono null sinks, and a recorder
// of a sink's monitor that shows what the server really played.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct NullSink {
  std::string name;
  std::string description;
};

// Three mono 44.1 kHz sinks; the second one has a Japanese description.
std::vector<NullSink> DefaultTestSinks();

class MonitorRecorder;

// Records every sink's monitor from the start, and starts only once each sink renders at
// a low latency: an idle null sink first sleeps through a two-second block.
class PrivatePulseServer {
 public:
  explicit PrivatePulseServer(std::vector<NullSink> sinks = DefaultTestSinks());
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // Starts the server (again, after Kill) and points this process's PULSE_SERVER at it.
  // False when it did not come up within a few seconds.
  bool Start();
  // Ends the server this object started, by its PID, without warning.
  void Kill();
  pid_t Pid() const { return m_pid; }
  const std::vector<NullSink>& Sinks() const { return m_sinks; }
  // What sink `index` played since the server started.
  MonitorRecorder& Monitor(size_t index) { return *m_monitors.at(index); }

 private:
  std::vector<NullSink> m_sinks;
  std::vector<std::unique_ptr<MonitorRecorder>> m_monitors;
  std::string m_dir;
  pid_t m_pid = -1;
};

class MonitorRecorder {
 public:
  // Starts recording the monitor of `sinkName` on the server PULSE_SERVER names.
  explicit MonitorRecorder(const std::string& sinkName);
  ~MonitorRecorder();
  bool Ok() const { return m_ok; }
  // The sound recorded from byte `mark` on, with every silent sample left out. Test audio
  // never holds a silent sample, so this is exactly the audio played, whatever gaps a busy
  // machine put between its samples.
  std::vector<char> Snapshot(size_t mark = 0) const;
  size_t Size() const;

 private:
  void Run();

  struct pa_simple* m_stream = nullptr;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::vector<char> m_data;
  std::thread m_thread;
};

// Offsets at which each block stands in the recording, searched in order, each after the
// previous one; -1 where a block is not found (and the search goes on from where it was).
std::vector<long> FindBlocksInOrder(const std::vector<char>& recording,
                                    const std::vector<std::vector<char>>& blocks);
// The recording from byte `from` on with every silent sample left out: test audio never
// holds one, so this is exactly the audio played, whatever silence came between.
std::vector<char> WithoutSilence(const std::vector<char>& recording, size_t from = 0);
bool ContainsBytes(const std::vector<char>& recording, const std::vector<char>& block);
bool IsSilent(const std::vector<char>& recording);
// Distinct audio for a test datagram, without a single silent (zero) sample.
std::vector<char> TestBlock(size_t bytes, uint32_t seed);
