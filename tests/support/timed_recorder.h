#pragma once
// Records a sink's monitor and knows when each recorded sample was played, on
// CLOCK_MONOTONIC: at every read, the time of the first unread sample is the read time
// minus the stream's latency.
//
// Threads: the library's thread fills; any thread may call the const functions.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

class TimedRecorder {
 public:
  TimedRecorder() = default;
  ~TimedRecorder();
  TimedRecorder(const TimedRecorder&) = delete;
  TimedRecorder& operator=(const TimedRecorder&) = delete;

  // Records the monitor of `sinkName` on the server PULSE_SERVER names. False on failure.
  bool Start(const std::string& sinkName);
  void Stop();

  // Samples recorded so far.
  uint64_t Count() const;
  // Samples from index `from` on.
  std::vector<int16_t> Samples(uint64_t from) const;
  // CLOCK_MONOTONIC seconds at which sample `index` was played; a median over the reads
  // around it smooths the latency estimates.
  double TimeOfSample(uint64_t index) const;
  // Samples the server reported lost (holes, recorded as silence).
  uint64_t HoleSamples() const;

 private:
  struct Read {
    uint64_t index;  // first sample of the read
    double offset;   // its time minus index / rate
  };
  static void OnRead(pa_stream* stream, size_t bytes, void* self);

  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  pa_stream* m_stream = nullptr;
  mutable std::mutex m_lock;
  std::vector<int16_t> m_samples;
  std::vector<Read> m_reads;
  uint64_t m_holes = 0;
};

double MonotonicSeconds();
