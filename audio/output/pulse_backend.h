#pragma once
// The PulseAudio backend (also PipeWire's pulse server): devices are the server's sinks,
// numbered in ascending sink index and named by their descriptions.

#include <memory>

#include "audio/output/wave_backend.h"

// Latency settings of a playback stream, in milliseconds. The server runs the sink at
// about (targetMs - 2 * requestMs) / 2: 5 ms here, low enough for the delay, no lower, since
// every cycle of the sink wakes the server. No higher either: at 8 ms the server woke a
// quarter less often, but the delay's target rose within a minute in most runs with no
// gap heard, and at 10 ms the delay settled near 23 ms. How much of it the stream holds is
// not the delay (the rate control holds that); large requests let a block go to the server
// in two wake-ups instead of eight. Neither can grow: what the server takes ahead stays
// under a block, or a burst would pass the two buffers instead of losing its third block,
// and the server holds two requests besides the sink: a request can grow little beyond
// 45 ms.
struct PulseLatency {
  // Most audio the server takes ahead, sink latency included.
  unsigned targetMs = 100;
  // The same on a server that plays in graph cycles (PipeWire's pulse server), where the
  // stream's latency sets the cycle of the whole graph: about 12 ms (512 frames) rather
  // than 5 ms (128 frames), a cycle that a busy machine misses now and then, each time a
  // gap.
  unsigned graphTargetMs = 114;
  // That cycle, the most of the stream such a server takes at once. It reports a
  // configured latency of its own, which at another rate than the graph's has been some
  // 50 ms: no more than a cycle counts.
  unsigned graphCycleMs = 12;
  // Least the server asks for at a time.
  unsigned requestMs = 45;
  // Silence played ahead of the first block after the stream has run dry, so that
  // scheduling jitter of the next datagram does not cause a gap.
  unsigned leadMs = 15;
};

std::unique_ptr<IWaveBackend> MakePulseWaveBackend(PulseLatency latency = {});
