/*
 * Records a sink's monitor as 16-bit mono at 44.1 kHz and searches the result for test audio. The
 * constructor opens the stream and starts a thread that appends 10 ms chunks to a buffer until the
 * destructor stops it. Readers share that buffer under a mutex and get copies, which the free
 * functions then filter or search.
 */
#include "monitor_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>

MonitorRecorder::MonitorRecorder(const std::string& sinkName) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = 441 * 2;  // 10 ms
  const std::string monitor = sinkName + ".monitor";
  m_stream = pa_simple_new(nullptr, "tavelin-test", PA_STREAM_RECORD, monitor.c_str(), "monitor",
                           &spec, nullptr, &attr, &m_error);
  m_ok = m_stream != nullptr;
  if (m_ok) m_thread = std::thread(&MonitorRecorder::Run, this);
}

std::string MonitorRecorder::Error() const { return m_ok ? "" : pa_strerror(m_error); }

MonitorRecorder::~MonitorRecorder() {
  // The flag is seen only between reads, so the join waits for the current read to return. The
  // stream is freed last because the thread uses it until then.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_stream) pa_simple_free(m_stream);
}

void MonitorRecorder::Run() {
  char chunk[882];
  int error = 0;
  while (!m_stop) {
    if (pa_simple_read(m_stream, chunk, sizeof chunk, &error) < 0) return;
    // Locked only after the blocking read, so that readers do not wait for audio to arrive.
    std::lock_guard lock(m_lock);
    m_data.insert(m_data.end(), chunk, chunk + sizeof chunk);
  }
}

std::vector<char> MonitorRecorder::Snapshot(size_t mark) const {
  std::lock_guard lock(m_lock);
  return WithoutSilence(m_data, mark);
}

std::vector<char> MonitorRecorder::Recording(size_t mark) const {
  std::lock_guard lock(m_lock);
  // Clearing the lowest bit keeps the start on a whole sample: mark 7 becomes 6. A mark past the
  // end gives an empty result.
  return {m_data.begin() + std::min(mark & ~size_t{1}, m_data.size()), m_data.end()};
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

size_t MonitorRecorder::Size() const {
  std::lock_guard lock(m_lock);
  return m_data.size();
}

std::vector<long> FindBlocksInOrder(const std::vector<char>& recording,
                                    const std::vector<std::vector<char>>& blocks) {
  std::vector<long> offsets;
  auto from = recording.begin();
  for (const auto& block : blocks) {
    // An empty block counts as not found; std::search would report it at the current position.
    auto it = block.empty() ? recording.end()
                            : std::search(from, recording.end(), block.begin(), block.end());
    if (it == recording.end()) {
      offsets.push_back(-1);
      continue;
    }
    offsets.push_back(it - recording.begin());
    // Going on behind the match keeps two equal blocks from being found in the same bytes.
    from = it + static_cast<long>(block.size());
  }
  return offsets;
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
    // With no zero byte there is no zero sample either, so WithoutSilence keeps the whole block.
    block[i] = byte == 0 ? 1 : byte;
  }
  return block;
}
