/*
 * Runs a PulseAudio record stream on a threaded main loop and turns its read times into a play
 * time for each sample. OnRead, on the loop's thread, appends samples and, when timing is
 * available, one time estimate per read. The query methods read both under m_lock, while Start and
 * Stop guard the library's objects with the main loop's own lock. What was recorded stays readable
 * after Stop.
 */
#include "timed_recorder.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "tagged_audio.h"

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TimedRecorder::~TimedRecorder() { Stop(); }

// A false return leaves whatever was already created in the members; Stop, or the destructor
// through it, releases that. m_timing is set before the callback exists, so OnRead can read it
// without m_lock.
bool TimedRecorder::Start(const std::string& sinkName, Timing timing) {
  m_timing = timing;
  m_loop = pa_threaded_mainloop_new();
  if (!m_loop) return false;
  pa_threaded_mainloop_start(m_loop);
  pa_threaded_mainloop_lock(m_loop);
  m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "tavelin-bench-recorder");
  // Without autospawn, an absent server makes the connection fail instead of starting a new one.
  const bool connecting =
      m_context && pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  pa_threaded_mainloop_unlock(m_loop);
  if (!connecting) return false;
  // Polled rather than signalled: the waits are short and happen once.
  auto waitFor = [this](auto ready) {
    // Up to 500 tries 10 ms apart, about 5 seconds for each wait. The lock is let go during the
    // sleep so that the loop's thread can advance the state; a negative state gives up at once.
    for (int i = 0; i < 500; ++i) {
      pa_threaded_mainloop_lock(m_loop);
      const int state = ready();
      pa_threaded_mainloop_unlock(m_loop);
      if (state != 0) return state > 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  if (!waitFor([this] {
        const pa_context_state_t s = pa_context_get_state(m_context);
        return s == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(s) ? 0 : -1;
      }))
    return false;

  pa_threaded_mainloop_lock(m_loop);
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  m_stream = pa_stream_new(m_context, "monitor timing", &spec, nullptr);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // 20 ms: reads come often enough that their times stay close to the audio, and the
  // recorder never asks a server for shorter cycles than the receiver it measures does.
  attr.fragsize = 882 * 2;
  pa_stream_set_read_callback(m_stream, OnRead, this);
  // The two timing flags keep the latency known between the server's reports; OnRead asks for it
  // at each read under kServerLatency.
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE);
  const std::string monitor = sinkName + ".monitor";
  const int connected = pa_stream_connect_record(m_stream, monitor.c_str(), &attr, flags);
  pa_threaded_mainloop_unlock(m_loop);
  if (connected < 0) return false;
  return waitFor([this] {
    const pa_stream_state_t s = pa_stream_get_state(m_stream);
    return s == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(s) ? 0 : -1;
  });
}

void TimedRecorder::Stop() {
  if (!m_loop) return;
  pa_threaded_mainloop_lock(m_loop);
  if (m_stream) {
    // Cleared under the lock, so OnRead cannot run again while the stream is taken apart.
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
  }
  if (m_context) {
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
  }
  // Must be unlocked before the stop, which waits for the loop's thread; holding the lock there
  // could deadlock.
  pa_threaded_mainloop_unlock(m_loop);
  pa_threaded_mainloop_stop(m_loop);
  pa_threaded_mainloop_free(m_loop);
  m_loop = nullptr;
}

// The library calls this with the main loop locked. It empties the queue, and each fragment
// peeked, holes included, must be dropped before the next peek.
void TimedRecorder::OnRead(pa_stream* stream, size_t, void* userdata) {
  auto* self = static_cast<TimedRecorder*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    const double now = MonotonicSeconds();
    const size_t samples = bytes / 2;
    double lag = 0;
    bool timed = true;
    // The fragment just peeked still counts as readable until it is dropped. With 1764 samples
    // queued the lag is 40 ms, and after a drop of 882 it is 20 ms.
    if (self->m_timing == Timing::kReadEnd) {
      // The end of all that is queued has just played.
      lag = static_cast<double>(pa_stream_readable_size(stream) / 2) / kSampleRate;
    } else {
      pa_usec_t latency = 0;
      int negative = 0;
      timed = pa_stream_get_latency(stream, &latency, &negative) == 0;
      // A monitor's latency can be negative: the samples read are then still to be played.
      lag = static_cast<double>(latency) * 1e-6 * (negative ? -1 : 1);
    }
    {
      std::lock_guard lock(self->m_lock);
      const uint64_t index = self->m_samples.size();
      // Stores the play time that this read implies for sample 0, so that reads can be compared.
      // Sample 44100 read at 12.02 s with a lag of 0.02 s gives 11.0.
      if (timed)
        self->m_reads.push_back({index, now - lag - static_cast<double>(index) / kSampleRate});
      // The new samples start as zeros, so a hole needs no copy and later indices stay in step
      // with time.
      self->m_samples.resize(index + samples);
      // A hole in the stream reads as silence.
      if (data)
        std::memcpy(self->m_samples.data() + index, data, samples * 2);
      else
        self->m_holes += samples;
    }
    pa_stream_drop(stream);
  }
}

uint64_t TimedRecorder::HoleSamples() const {
  std::lock_guard lock(m_lock);
  return m_holes;
}

uint64_t TimedRecorder::Count() const {
  std::lock_guard lock(m_lock);
  return m_samples.size();
}

std::vector<int16_t> TimedRecorder::Samples(uint64_t from) const {
  std::lock_guard lock(m_lock);
  from = std::min<uint64_t>(from, m_samples.size());
  return std::vector<int16_t>(m_samples.begin() + static_cast<long>(from), m_samples.end());
}

double TimedRecorder::TimeOfSample(uint64_t index) const {
  std::lock_guard lock(m_lock);
  if (m_reads.empty()) return 0;
  // m_reads is in rising index order because OnRead only appends. The window takes up to 25 reads
  // on each side, and an index past the end is extrapolated from the last ones.
  const auto at = std::lower_bound(m_reads.begin(), m_reads.end(), index,
                                   [](const Read& r, uint64_t i) { return r.index < i; });
  constexpr long kAround = 25;
  const long middle = at - m_reads.begin();
  const long first = std::max(0L, middle - kAround);
  const long last = std::min(static_cast<long>(m_reads.size()), middle + kAround);
  std::vector<double> offsets;
  for (long i = first; i < last; ++i) offsets.push_back(m_reads[static_cast<size_t>(i)].offset);
  // One late read hardly moves a median, where it would pull a mean.
  std::nth_element(offsets.begin(), offsets.begin() + static_cast<long>(offsets.size() / 2),
                   offsets.end());
  return offsets[offsets.size() / 2] + static_cast<double>(index) / kSampleRate;
}
