#include "audio/output/pulse_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFrameBytes = 2;

size_t MsToBytes(unsigned ms) { return size_t{ms} * 44100 / 1000 * kFrameBytes; }

uint32_t PeakOf(const char* data, size_t bytes) {
  uint32_t peak = 0;
  for (size_t i = 0; i + 1 < bytes; i += kFrameBytes) {
    int16_t sample;
    std::memcpy(&sample, data + i, sizeof sample);
    peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(int{sample})));
  }
  return peak;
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
    if (pa_stream_write(dev->stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      pa_stream_cancel_write(dev->stream);
      break;
    }
    done += chunk;
  }
  dev->written += static_cast<int64_t>(done);
  if (from) {
    dev->bytesPlayed += done;
    dev->peak = std::max(dev->peak, PeakOf(from, done));
  }
  return done;
}

void Complete(WaveOutDevice* dev, WAVEHDR* header, uint32_t flags) {
  header->lpNext = nullptr;
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | flags;
  dev->callback(dev, WOM_DONE, dev->instance, reinterpret_cast<uintptr_t>(header), 0);
}

// Hands the server up to `room` bytes of queued audio; headers whose bytes are all taken
// are done.
void Feed(WaveOutDevice* dev, size_t room) {
  // Silence goes only in front of a block, never into one that was cut short.
  if (dev->idle && dev->head && dev->headOffset == 0) {
    const size_t lead = std::min(MsToBytes(dev->latency.leadMs), room) & ~(kFrameBytes - 1);
    if (WriteOut(dev, nullptr, lead) < lead) return;
    room -= lead;
  }
  if (dev->head) dev->idle = false;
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
    Complete(dev, header, WHDR_DONE);
  }
}

void OnWritable(pa_stream*, size_t room, void* userdata) {
  Feed(static_cast<WaveOutDevice*>(userdata), room);
}

void OnKick(pa_mainloop_api* api, pa_defer_event* event, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  api->defer_enable(event, 0);
  if (!dev->stream || pa_stream_get_state(dev->stream) != PA_STREAM_READY) return;
  const size_t room = pa_stream_writable_size(dev->stream);
  if (room != static_cast<size_t>(-1)) Feed(dev, room);
}

void OnUnderflow(pa_stream* stream, void* userdata) {
  // The notice may come after data that followed the underrun; then the stream is
  // playing again and is not dry.
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  if (pa_stream_get_underflow_index(stream) < dev->written) return;
  if (!dev->idle) ++dev->underruns;
  dev->idle = true;
}

void OnStreamState(pa_stream* stream, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      dev->state = WAVEOUT_STATE_PLAYING;
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      // The sink went away (the stream may not move to another), or the whole server.
      pa_context* context = pa_stream_get_context(stream);
      const bool serverUp = pa_context_get_state(context) == PA_CONTEXT_READY;
      DropStream(dev, serverUp ? WAVEOUT_STATE_GONE : WAVEOUT_STATE_NOSERVER);
      break;
    }
    default:
      break;
  }
  pa_threaded_mainloop_signal(dev->loop, 0);
}

void Unhook(pa_stream* stream) {
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace

bool StartStream(WaveOutDevice* dev, pa_context* context) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  pa_stream* stream = pa_stream_new(context, "Tavelin", &spec, nullptr);
  if (!stream) return false;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(MsToBytes(dev->latency.targetMs));
  // Start on the first sample: a short last block must not wait for more data, and the
  // notice that the server ran dry may come after the data that follows it.
  attr.prebuf = kFrameBytes;
  attr.minreq = static_cast<uint32_t>(MsToBytes(dev->latency.requestMs));
  attr.fragsize = static_cast<uint32_t>(-1);
  dev->stream = stream;
  dev->written = 0;
  dev->idle = true;
  pa_stream_set_state_callback(stream, OnStreamState, dev);
  pa_stream_set_write_callback(stream, OnWritable, dev);
  pa_stream_set_underflow_callback(stream, OnUnderflow, dev);
  // DONT_MOVE: if the sink goes away, wait for it rather than play somewhere else.
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(stream, dev->sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    Unhook(stream);
    dev->stream = nullptr;
    return false;
  }
  return true;
}

void DropStream(WaveOutDevice* dev, uint32_t state) {
  ReleaseStream(dev);
  dev->state = state;
  // Every buffer comes back at once, so that the pool never waits for a dead stream.
  while (WAVEHDR* header = dev->head) {
    dev->head = header->lpNext;
    Complete(dev, header, WHDR_DONE | WHDR_DISCARDED);
  }
  dev->tail = nullptr;
}

void ReleaseStream(WaveOutDevice* dev) {
  if (dev->stream) Unhook(dev->stream);
  dev->stream = nullptr;
  dev->headOffset = 0;
  for (WAVEHDR* h = dev->head; h; h = h->lpNext) h->dwFlags &= ~WHDR_INQUEUE;
}

void AttachKick(WaveOutDevice* dev) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(dev->loop);
  dev->kick = api->defer_new(api, OnKick, dev);
  api->defer_enable(dev->kick, 0);
}

void DetachKick(WaveOutDevice* dev) {
  pa_threaded_mainloop_get_api(dev->loop)->defer_free(dev->kick);
  dev->kick = nullptr;
}

void Enqueue(WaveOutDevice* dev, WAVEHDR* header) {
  header->lpNext = nullptr;
  header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  if (dev->tail)
    dev->tail->lpNext = header;
  else
    dev->head = header;
  dev->tail = header;
  pa_threaded_mainloop_get_api(dev->loop)->defer_enable(dev->kick, 1);
}
