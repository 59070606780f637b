#pragma once
// Records a sink's monitor and knows when each recorded sample was played, on
// CLOCK_MONOTONIC: at every read, the time of the first unread sample is the read time
// minus the stream's latency, or, where the server's latency cannot be trusted, the read
// time less the length of all that is queued to read.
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

  // Where a read's time comes from. A PulseAudio server's latency places each read
  // exactly. A PipeWire server's, interpolated between timing reports a second and a half
  // apart, wanders by 20 ms and more, so there a read's end is taken to have just played:
  // times then read early by up to one graph cycle, but never wander.
  enum class Timing { kServerLatency, kReadEnd };

  // Records the monitor of `sinkName` on the server PULSE_SERVER names. False on failure.
  bool Start(const std::string& sinkName, Timing timing = Timing::kServerLatency);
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
  Timing m_timing = Timing::kServerLatency;
  mutable std::mutex m_lock;
  std::vector<int16_t> m_samples;
  std::vector<Read> m_reads;
  uint64_t m_holes = 0;
};

double MonotonicSeconds();
