#include "audio/output/pulse_backend.h"

#include <pulse/pulseaudio.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// One open playback stream. Every field below `stream` is touched only with the
// mainloop lock held.
struct WaveOutDevice {
  pa_threaded_mainloop* loop = nullptr;
  pa_stream* stream = nullptr;
  pa_defer_event* kick = nullptr;  // feeds newly written headers on the library's thread
  WAVEOUTPROC callback = nullptr;
  uintptr_t instance = 0;
  size_t leadBytes = 0;
  WAVEHDR* head = nullptr;  // queue of written headers, linked by lpNext
  WAVEHDR* tail = nullptr;
  uint32_t headOffset = 0;  // bytes of the head already handed to the server
  bool idle = true;         // the server has run dry: the next block gets a lead-in
  bool padded = false;      // the lead-in already follows the last block
  int64_t written = 0;      // bytes handed to the server since the open
};

namespace {

constexpr int kTimeoutMs = 5000;
constexpr size_t kFrameBytes = 2;

size_t MsToBytes(unsigned ms) { return size_t{ms} * 44100 / 1000 * kFrameBytes; }

std::string PulseError(pa_context* context) {
  return context ? pa_strerror(pa_context_errno(context)) : "no connection";
}

// Copies `bytes` of `from` (zeros when null) into the stream and counts them; returns how
// many the stream took, fewer only when it refused.
size_t WriteOut(WaveOutDevice* dev, const char* from, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    void* data = nullptr;
    size_t chunk = bytes - done;
    if (pa_stream_begin_write(dev->stream, &data, &chunk) < 0 || chunk == 0) break;
    chunk = std::min(chunk, bytes - done);
    if (from)
      std::memcpy(data, from + done, chunk);
    else
      std::memset(data, 0, chunk);
    if (pa_stream_write(dev->stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    done += chunk;
  }
  dev->written += static_cast<int64_t>(done);
  return done;
}

// Hands the server up to `room` bytes of queued audio; headers whose bytes are all taken
// are done. Runs on the library's thread with the lock held.
void Feed(WaveOutDevice* dev, size_t room) {
  // Silence goes only in front of a block, never into one that was cut short.
  if (dev->idle && dev->head && dev->headOffset == 0) {
    const size_t lead = std::min(dev->leadBytes, room) & ~(kFrameBytes - 1);
    if (WriteOut(dev, nullptr, lead) < lead) return;
    room -= lead;
  }
  if (dev->head) dev->idle = dev->padded = false;
  while (WAVEHDR* header = dev->head) {
    // Half a sample at the end of an odd-length block cannot be played; it is left out
    // so that the next block keeps its sample alignment.
    const uint32_t playable = header->dwBufferLength & ~uint32_t(kFrameBytes - 1);
    const size_t wanted = std::min<size_t>(playable - dev->headOffset, room);
    const size_t taken = WriteOut(dev, header->lpData + dev->headOffset, wanted);
    dev->headOffset += static_cast<uint32_t>(taken);
    room -= taken;
    if (dev->headOffset < playable) return;
    dev->head = header->lpNext;
    if (!dev->head) dev->tail = nullptr;
    dev->headOffset = 0;
    header->lpNext = nullptr;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    dev->callback(dev, WOM_DONE, dev->instance, reinterpret_cast<uintptr_t>(header), 0);
  }
}

class PulseWaveBackend final : public IWaveBackend {
 public:
  explicit PulseWaveBackend(PulseLatency latency) : m_latency(latency) {
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, "tavelin-audio");
    pa_threaded_mainloop_start(m_loop);
  }

  ~PulseWaveBackend() override {
    for (WaveOutDevice* dev : std::set<WaveOutDevice*>(m_open)) Close(dev);
    pa_threaded_mainloop_lock(m_loop);
    DropContext();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
  }

  MMRESULT ReadDevices(std::vector<WaveDeviceInfo>& devices) override {
    devices.clear();
    Locker lock(m_loop);
    m_sinks.clear();
    if (!Connect()) return WAVEOUT_ERR_NOSERVER;
    struct Listing {
      PulseWaveBackend* self;
      std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>> sinks;
      bool done = false;
    } listing{this, {}, false};
    pa_operation* op = pa_context_get_sink_info_list(
        m_context,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          auto* l = static_cast<Listing*>(userdata);
          if (eol) {
            l->done = true;
            pa_threaded_mainloop_signal(l->self->m_loop, 0);
            return;
          }
          l->sinks.push_back(
              {info->index, {info->name, info->description ? info->description : info->name}});
        },
        &listing);
    if (!op) return Fail(WAVEOUT_ERR_FAILED);
    Wait([&] { return listing.done || !ContextReady(); });
    if (!listing.done) {
      // Let the callback go before `listing` does.
      pa_operation_cancel(op);
      pa_operation_unref(op);
      return Fail(ContextReady() ? WAVEOUT_ERR_FAILED : WAVEOUT_ERR_NOSERVER);
    }
    pa_operation_unref(op);
    std::sort(listing.sinks.begin(), listing.sinks.end());
    for (auto& [index, sink] : listing.sinks) {
      m_sinks.push_back(sink.first);
      devices.push_back({sink.first, QString::fromUtf8(sink.second).toStdU16String()});
    }
    return WAVEOUT_OK;
  }

  MMRESULT Open(unsigned device, const PCMWAVEFORMAT&, WAVEOUTPROC callback, uintptr_t instance,
                HWAVEOUT* out) override {
    Locker lock(m_loop);
    if (device >= m_sinks.size()) {
      SetWaveOutErrorDetail({});
      return WAVEOUT_ERR_BADDEVICEID;
    }
    if (!Connect()) return WAVEOUT_ERR_NOSERVER;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
    pa_stream* stream = pa_stream_new(m_context, "Tavelin", &spec, nullptr);
    if (!stream) return Fail(WAVEOUT_ERR_FAILED);

    auto* dev = new WaveOutDevice;
    dev->loop = m_loop;
    dev->stream = stream;
    dev->callback = callback;
    dev->instance = instance;
    dev->leadBytes = MsToBytes(m_latency.leadMs);
    pa_stream_set_state_callback(stream, SignalLoop, m_loop);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(MsToBytes(m_latency.targetMs));
    // Start on the first sample: a short last block must not wait for more data, and the
    // notice that the server ran dry may come after the data that follows it.
    attr.prebuf = kFrameBytes;
    attr.minreq = static_cast<uint32_t>(MsToBytes(m_latency.requestMs));
    attr.fragsize = static_cast<uint32_t>(-1);
    // DONT_MOVE: if the chosen sink goes away, stop rather than play somewhere else.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(stream, m_sinks[device].c_str(), &attr, flags, nullptr,
                                   nullptr) < 0) {
      return FailOpen(dev, WAVEOUT_ERR_FAILED);
    }
    Wait([&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      const bool gone = pa_context_errno(m_context) == PA_ERR_NOENTITY;
      return FailOpen(dev, gone ? WAVEOUT_ERR_BADDEVICEID : WAVEOUT_ERR_FAILED);
    }

    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    dev->kick = api->defer_new(
        api,
        [](pa_mainloop_api* a, pa_defer_event* e, void* userdata) {
          auto* d = static_cast<WaveOutDevice*>(userdata);
          a->defer_enable(e, 0);
          size_t room = pa_stream_writable_size(d->stream);
          if (room != static_cast<size_t>(-1)) Feed(d, room);
        },
        dev);
    api->defer_enable(dev->kick, 0);
    pa_stream_set_write_callback(
        stream,
        [](pa_stream*, size_t room, void* d) { Feed(static_cast<WaveOutDevice*>(d), room); }, dev);
    pa_stream_set_underflow_callback(
        stream,
        [](pa_stream* s, void* d) {
          // The notice may come after data that followed the underrun; then the stream
          // is playing again and is not dry.
          auto* dev = static_cast<WaveOutDevice*>(d);
          const int64_t held = dev->written - pa_stream_get_underflow_index(s);
          if (held <= 0 || dev->padded) {
            dev->idle = true;
          } else if (!dev->head && held < static_cast<int64_t>(dev->leadBytes)) {
            // PipeWire plays a stream in whole cycles of its graph and, run dry, keeps
            // what is short of a cycle until more comes: the end of the block. The lead-in
            // goes in now: the end plays a cycle late rather than after the pause.
            dev->padded = WriteOut(dev, nullptr, dev->leadBytes) > 0;
          }
        },
        dev);
    pa_stream_set_state_callback(stream, SignalLoop, m_loop);
    m_open.insert(dev);
    *out = dev;
    lock.Unlock();
    callback(dev, WOM_OPEN, instance, 0, 0);
    return WAVEOUT_OK;
  }

  MMRESULT Write(HWAVEOUT dev, WAVEHDR* header) override {
    Locker lock(m_loop);
    if (pa_stream_get_state(dev->stream) != PA_STREAM_READY) {
      SetWaveOutErrorDetail(PulseError(m_context));
      return WAVEOUT_ERR_NOSERVER;
    }
    header->lpNext = nullptr;
    header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    if (dev->tail)
      dev->tail->lpNext = header;
    else
      dev->head = header;
    dev->tail = header;
    pa_threaded_mainloop_get_api(m_loop)->defer_enable(dev->kick, 1);
    return WAVEOUT_OK;
  }

  bool IsOpen(HWAVEOUT dev) override { return m_open.count(dev) != 0; }

  MMRESULT Close(HWAVEOUT dev) override {
    {
      Locker lock(m_loop);
      m_open.erase(dev);
      // Once the callbacks are cleared and the stream released under the lock, the
      // library's thread cannot reach this device again.
      pa_threaded_mainloop_get_api(m_loop)->defer_free(dev->kick);
      pa_stream_set_write_callback(dev->stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(dev->stream, nullptr, nullptr);
      pa_stream_set_state_callback(dev->stream, nullptr, nullptr);
      if (pa_stream_get_state(dev->stream) == PA_STREAM_READY) pa_stream_disconnect(dev->stream);
      pa_stream_unref(dev->stream);
      for (WAVEHDR* h = dev->head; h;) {
        WAVEHDR* next = h->lpNext;
        h->lpNext = nullptr;
        h->dwFlags &= ~WHDR_INQUEUE;
        h = next;
      }
    }
    dev->callback(dev, WOM_CLOSE, dev->instance, 0, 0);
    delete dev;
    return WAVEOUT_OK;
  }

 private:
  class Locker {
   public:
    explicit Locker(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locker() { Unlock(); }
    void Unlock() {
      if (m_loop) pa_threaded_mainloop_unlock(m_loop);
      m_loop = nullptr;
    }

   private:
    pa_threaded_mainloop* m_loop;
  };

  static void SignalLoop(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  bool ContextReady() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
  }

  // Waits, lock held, until `done` holds or the time is up. False on time-out.
  template <class Done>
  bool Wait(Done done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{m_loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t{kTimeoutMs} * 1000);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          auto* t = static_cast<Timer*>(userdata);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(m_loop);
    api->time_free(event);
    return done();
  }

  // Lock held. Connects, or reconnects after the server went away.
  bool Connect() {
    if (ContextReady()) return true;
    DropContext();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tavelin");
    if (!m_context) return Fail(false);
    pa_context_set_state_callback(
        m_context,
        [](pa_context*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Fail(false);
    Wait([&] {
      pa_context_state_t s = pa_context_get_state(m_context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ContextReady()) return Fail(false);
    return true;
  }

  void DropContext() {
    if (!m_context) return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
  }

  template <class R>
  R Fail(R result) {
    SetWaveOutErrorDetail(PulseError(m_context));
    return result;
  }

  MMRESULT FailOpen(WaveOutDevice* dev, MMRESULT result) {
    SetWaveOutErrorDetail(PulseError(m_context));
    pa_stream_set_state_callback(dev->stream, nullptr, nullptr);
    pa_stream_disconnect(dev->stream);
    pa_stream_unref(dev->stream);
    delete dev;
    return result;
  }

  PulseLatency m_latency;
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  std::vector<std::string> m_sinks;  // sink names of the list as last read
  std::set<WaveOutDevice*> m_open;
};

}  // namespace

std::unique_ptr<IWaveBackend> MakePulseWaveBackend(PulseLatency latency) {
  return std::make_unique<PulseWaveBackend>(latency);
}
