#pragma once
// The PulseAudio backend (also PipeWire's pulse server): devices are the server's sinks,
// numbered in ascending sink index and named by their descriptions.

#include <memory>

#include "audio/output/wave_backend.h"

// Latency settings of a playback stream, in milliseconds.
struct PulseLatency {
  // Target of audio buffered at the server, sink latency included.
  unsigned targetMs = 40;
  // Least the server asks for at a time: fewer, larger requests wake the library's thread
  // less often.
  unsigned requestMs = 15;
  // Silence played ahead of the first block after the stream has run dry, so that
  // scheduling jitter of the next datagram does not cause a gap.
  unsigned leadMs = 15;
};

std::unique_ptr<IWaveBackend> MakePulseWaveBackend(PulseLatency latency = {});
