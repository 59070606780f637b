#pragma once
// One open ALSA playback PCM and the thread that writes the queued headers into it.
//
// Threads: Open, Queue, Status and Close are called from the UI thread; WOM_DONE comes
// from the stream's own writer thread. Queue never allocates and holds the stream's lock
// for a few pointer moves only; the writer never holds it across an ALSA call or a notice.

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/output/alsa_backend.h"

class AlsaStream {
 public:
  AlsaStream(WAVEOUTPROC callback, uintptr_t instance);
  ~AlsaStream();
  AlsaStream(const AlsaStream&) = delete;
  AlsaStream& operator=(const AlsaStream&) = delete;

  // The handle callers see, and back. The handle type stays opaque: nothing else may
  // look through it.
  HWAVEOUT Handle() { return reinterpret_cast<HWAVEOUT>(this); }
  static AlsaStream* FromHandle(HWAVEOUT handle) { return reinterpret_cast<AlsaStream*>(handle); }

  // Opens PCM `name` as s16le with `channels` at exactly `rate` and starts the writer. On
  // failure ALSA's words are left with SetWaveOutErrorDetail and nothing stays open.
  MMRESULT Open(const std::string& name, const AlsaLatency& latency, unsigned rate,
                unsigned channels);
  // Queues `header` behind those queued before it.
  MMRESULT Queue(WAVEHDR* header);
  void Status(WAVEOUTSTATUS& status);
  // Ends the writer, drops what the PCM still holds and closes it; queued headers leave
  // the queue without WOM_DONE. Delivers WOM_CLOSE on the calling thread; no notice
  // follows.
  void Close();

 private:
  void Run();
  // Writer thread. Writes up to `frames` of `data`: the frames the PCM took, or 0 when it
  // took none (it was full, ran dry and starts again, or is lost).
  snd_pcm_uframes_t WriteSome(const char* data, snd_pcm_uframes_t frames);
  // Writer thread. Waits for the wake-up, and for room in the PCM when `forRoom`.
  void Wait(bool forRoom);
  // Writer thread. True when the PCM plays again after `error`.
  bool Recover(long error);
  // Writer thread. The PCM is lost: every queued header completes unplayed.
  void Vanish(long error);
  // Writer thread. Takes the head off the queue and notifies.
  void Complete(WAVEHDR* header);
  void Measure(const char* data, long frames);
  void Wake();

  WAVEOUTPROC m_callback = nullptr;
  uintptr_t m_instance = 0;
  snd_pcm_t* m_pcm = nullptr;
  uint32_t m_frameBytes = 2;
  int m_wakeFd = -1;            // eventfd: a header was queued, or Close wants the writer
  std::vector<pollfd> m_fds;    // the wake-up first, then the PCM's; writer thread only
  std::vector<char> m_silence;  // the lead-in
  bool m_dry = true;            // writer thread only: the PCM waits for its first frame
  std::thread m_writer;

  std::mutex m_lock;  // guards the queue and the two flags below
  WAVEHDR* m_head = nullptr;
  WAVEHDR* m_tail = nullptr;
  bool m_stop = false;
  bool m_gone = false;

  std::atomic<int> m_error{0};  // ALSA's error that lost the PCM; 0 while it plays
  std::atomic<uint64_t> m_underruns{0};
  std::atomic<uint64_t> m_bytes{0};
  std::atomic<uint32_t> m_peak{0};
};
