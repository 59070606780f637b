#include "audio/output/alsa_stream.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

MMRESULT Fail(MMRESULT result, const std::string& name, int error) {
  SetWaveOutErrorDetail(name + ": " + snd_strerror(error));
  return result;
}

}  // namespace

AlsaStream::AlsaStream(WAVEOUTPROC callback, uintptr_t instance)
    : m_callback(callback), m_instance(instance) {}

AlsaStream::~AlsaStream() {
  if (m_writer.joinable() || m_pcm) Close();
}

MMRESULT AlsaStream::Open(const std::string& name, const AlsaLatency& latency, unsigned rate,
                          unsigned channels) {
  m_frameBytes = 2 * channels;
  int err = snd_pcm_open(&m_pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    m_pcm = nullptr;
    const bool missing = err == -ENOENT || err == -ENODEV;
    return Fail(missing ? WAVEOUT_ERR_BADDEVICEID : WAVEOUT_ERR_FAILED, name, err);
  }
  // From here on every failure closes the PCM again.
  auto failOpen = [&](MMRESULT result, int error) {
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    return Fail(result, name, error);
  };

  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if ((err = snd_pcm_hw_params_any(m_pcm, hw)) < 0 ||
      (err = snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return failOpen(WAVEOUT_ERR_FAILED, err);
  // The rate must be exact: a plug device may convert, but the PCM must take the stream's.
  if ((err = snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (err = snd_pcm_hw_params_set_channels(m_pcm, hw, channels)) < 0 ||
      (err = snd_pcm_hw_params_set_rate(m_pcm, hw, rate, 0)) < 0)
    return failOpen(WAVEOUT_ERR_BADFORMAT, err);
  // Nearest sizes the device grants, the same times at any rate; a device that cannot come
  // near keeps its own.
  const auto atRate = [rate](unsigned frames) {
    return snd_pcm_uframes_t(uint64_t{frames} * rate / 44'100);
  };
  snd_pcm_uframes_t buffer = atRate(latency.bufferFrames), period = atRate(latency.periodFrames);
  snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer);
  snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr);
  if ((err = snd_pcm_hw_params(m_pcm, hw)) < 0) return failOpen(WAVEOUT_ERR_FAILED, err);
  snd_pcm_get_params(m_pcm, &buffer, &period);
  const snd_pcm_uframes_t lead = std::min<snd_pcm_uframes_t>(atRate(latency.leadFrames),
                                                             buffer > period ? buffer - period : 0);
  m_silence.assign(lead * m_frameBytes, 0);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  // Start on the first frame: a short last block must play without waiting for more.
  if ((err = snd_pcm_sw_params_current(m_pcm, sw)) < 0 ||
      (err = snd_pcm_sw_params_set_start_threshold(m_pcm, sw, 1)) < 0 ||
      (err = snd_pcm_sw_params_set_avail_min(m_pcm, sw, period)) < 0 ||
      (err = snd_pcm_sw_params(m_pcm, sw)) < 0)
    return failOpen(WAVEOUT_ERR_FAILED, err);

  const int count = snd_pcm_poll_descriptors_count(m_pcm);
  if (count < 0) return failOpen(WAVEOUT_ERR_FAILED, count);
  m_fds.assign(static_cast<size_t>(count) + 1, pollfd{});
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) return failOpen(WAVEOUT_ERR_FAILED, -errno);
  m_fds[0] = {m_wakeFd, POLLIN, 0};
  m_writer = std::thread([this] { Run(); });
  pthread_setname_np(m_writer.native_handle(), "tavelin-alsa");
  // A writer late by more than the buffer leaves a gap, and a busy machine makes it late
  // often. Real-time scheduling where the user may have it; as it is where not. The writer
  // sleeps in poll between periods, so it never holds a core.
  sched_param realtime{};
  realtime.sched_priority = 5;
  pthread_setschedparam(m_writer.native_handle(), SCHED_FIFO, &realtime);
  return WAVEOUT_OK;
}

MMRESULT AlsaStream::Queue(WAVEHDR* header) {
  bool wasEmpty;
  {
    std::lock_guard lock(m_lock);
    if (m_gone) {
      SetWaveOutErrorDetail(snd_strerror(m_error.load()));
      return WAVEOUT_ERR_BADDEVICEID;
    }
    header->lpNext = nullptr;
    header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    wasEmpty = !m_head;
    if (m_tail)
      m_tail->lpNext = header;
    else
      m_head = header;
    m_tail = header;
  }
  // A writer with headers to write is busy or waiting for room; only an idle one sleeps.
  if (wasEmpty) Wake();
  return WAVEOUT_OK;
}

void AlsaStream::Status(WAVEOUTSTATUS& status) {
  status.dwState = m_error.load() ? WAVEOUT_STATE_GONE : WAVEOUT_STATE_PLAYING;
  status.underruns = m_underruns.load();
  status.bytesPlayed = m_bytes.load();
  status.peak = m_peak.exchange(0);
}

void AlsaStream::Close() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  if (m_writer.joinable()) {
    Wake();
    m_writer.join();
  }
  if (m_pcm) {
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  m_wakeFd = -1;
  for (WAVEHDR* header = m_head; header;) {
    WAVEHDR* next = header->lpNext;
    header->lpNext = nullptr;
    header->dwFlags &= ~WHDR_INQUEUE;
    header = next;
  }
  m_head = m_tail = nullptr;
  m_callback(Handle(), WOM_CLOSE, m_instance, 0, 0);
}

void AlsaStream::Run() {
  uint32_t offset = 0;         // bytes of the head already written
  snd_pcm_uframes_t lead = 0;  // frames of silence still to go ahead of the head
  for (;;) {
    WAVEHDR* header;
    {
      std::lock_guard lock(m_lock);
      if (m_stop) return;
      header = m_head;
    }
    if (!header) {
      Wait(false);
      continue;
    }
    // Silence goes only in front of a block, never into one that was cut short.
    if (m_dry && offset == 0) {
      lead = m_silence.size() / m_frameBytes;
      m_dry = false;
    }
    if (lead > 0) {
      lead -= WriteSome(m_silence.data(), lead);
      continue;
    }
    // Half a sample at the end of an odd-length block cannot be played; it is left out
    // so that the next block keeps its sample alignment.
    // A part of a frame at the end cannot be played; the next block keeps its alignment.
    const uint32_t playable = header->dwBufferLength - header->dwBufferLength % m_frameBytes;
    if (offset < playable) {
      const char* data = header->lpData + offset;
      const snd_pcm_uframes_t frames = WriteSome(data, (playable - offset) / m_frameBytes);
      Measure(data, frames);
      offset += static_cast<uint32_t>(frames) * m_frameBytes;
      if (offset < playable) continue;
    }
    offset = 0;
    Complete(header);
  }
}

snd_pcm_uframes_t AlsaStream::WriteSome(const char* data, snd_pcm_uframes_t frames) {
  const snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, data, frames);
  if (written >= 0) return static_cast<snd_pcm_uframes_t>(written);
  if (!Recover(written)) Vanish(written);
  return 0;
}

void AlsaStream::Wait(bool forRoom) {
  nfds_t count = 1;
  if (forRoom) {
    const int n = snd_pcm_poll_descriptors(m_pcm, &m_fds[1], m_fds.size() - 1);
    if (n > 0) count += static_cast<nfds_t>(n);
  }
  if (::poll(m_fds.data(), count, -1) <= 0) return;
  if (m_fds[0].revents) {
    uint64_t value;
    if (::read(m_wakeFd, &value, sizeof value) < 0) {
    }
  }
  // Lets the PCM's plugins clear what woke us; the next write reports any error.
  unsigned short revents = 0;
  if (count > 1) snd_pcm_poll_descriptors_revents(m_pcm, &m_fds[1], count - 1, &revents);
}

bool AlsaStream::Recover(long error) {
  switch (error) {
    case -EAGAIN:
      Wait(true);
      return true;
    case -EINTR:
      return true;
    case -EPIPE:
      // Ran dry: start again with the next frame, behind a lead-in.
      ++m_underruns;
      m_dry = true;
      return snd_pcm_prepare(m_pcm) >= 0;
    case -ESTRPIPE: {
      // Suspended: wait up to a second for the device to resume, else start it afresh.
      int err = snd_pcm_resume(m_pcm);
      for (int tries = 0; err == -EAGAIN && tries < 100; ++tries) {
        ::usleep(10 * 1000);
        err = snd_pcm_resume(m_pcm);
      }
      if (err >= 0) return true;
      m_dry = true;
      return snd_pcm_prepare(m_pcm) >= 0;
    }
    default:
      return false;
  }
}

void AlsaStream::Vanish(long error) {
  m_error = static_cast<int>(error);
  WAVEHDR* header;
  {
    std::lock_guard lock(m_lock);
    m_gone = true;
    header = m_head;
    m_head = m_tail = nullptr;
  }
  while (header) {
    WAVEHDR* next = header->lpNext;
    header->lpNext = nullptr;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE | WHDR_DISCARDED;
    m_callback(Handle(), WOM_DONE, m_instance, reinterpret_cast<uintptr_t>(header), 0);
    header = next;
  }
}

void AlsaStream::Complete(WAVEHDR* header) {
  {
    std::lock_guard lock(m_lock);
    m_head = header->lpNext;
    if (!m_head) m_tail = nullptr;
    header->lpNext = nullptr;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  }
  m_callback(Handle(), WOM_DONE, m_instance, reinterpret_cast<uintptr_t>(header), 0);
}

void AlsaStream::Measure(const char* data, long frames) {
  m_bytes += static_cast<uint64_t>(frames) * m_frameBytes;
  uint32_t peak = 0;
  const long samples = frames * long(m_frameBytes / 2);
  for (long i = 0; i < samples; ++i) {
    int16_t sample;
    std::memcpy(&sample, data + i * 2, sizeof sample);
    const uint32_t magnitude = static_cast<uint32_t>(sample < 0 ? -int32_t{sample} : sample);
    if (magnitude > peak) peak = magnitude;
  }
  uint32_t seen = m_peak.load(std::memory_order_relaxed);
  while (peak > seen && !m_peak.compare_exchange_weak(seen, peak)) {
  }
}

void AlsaStream::Wake() {
  const uint64_t one = 1;
  if (::write(m_wakeFd, &one, sizeof one) < 0) {
    // The counter cannot overflow in practice; a failed wake-up leaves it set anyway.
  }
}
