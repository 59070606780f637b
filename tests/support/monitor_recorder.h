#pragma once
// A recorder of a sink's monitor that shows what the server really played, and helpers to
// find test audio in what it recorded.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Threads: its own thread reads the monitor; any thread may call Snapshot and Size.
class MonitorRecorder {
 public:
  // Starts recording the monitor of `sinkName` on the server PULSE_SERVER names.
  explicit MonitorRecorder(const std::string& sinkName);
  ~MonitorRecorder();
  bool Ok() const { return m_ok; }
  // Why the recording did not start, when it did not.
  std::string Error() const;
  // The sound recorded from byte `mark` on, with every silent sample left out. Test audio
  // never holds a silent sample, so this is exactly the audio played, whatever gaps a busy
  // machine put between its samples.
  std::vector<char> Snapshot(size_t mark = 0) const;
  // The same with the silence kept: where the sink had nothing to play.
  std::vector<char> Recording(size_t mark = 0) const;
  size_t Size() const;

 private:
  void Run();

  struct pa_simple* m_stream = nullptr;
  bool m_ok = false;
  int m_error = 0;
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
