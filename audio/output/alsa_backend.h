#pragma once
// The ALSA backend, for machines without a sound server: devices are ALSA's playback PCMs
// (those of the user's configuration included), named by their descriptions.

#include <memory>

#include "audio/output/wave_backend.h"

// Sizes asked of the PCM, in frames; it may grant the nearest it can do. The buffer bounds
// the delay ALSA adds; the writer refills it once a period.
struct AlsaLatency {
  unsigned periodFrames = 256;   // 5.8 ms
  unsigned bufferFrames = 1024;  // 23.2 ms
  // Silence played ahead of the first block after the device has run dry, so that
  // scheduling jitter of the next datagram does not cause a gap. At most a buffer less a
  // period.
  unsigned leadFrames = 661;  // 15 ms
};

std::unique_ptr<IWaveBackend> MakeAlsaWaveBackend(AlsaLatency latency = {});
