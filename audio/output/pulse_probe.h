#pragma once
// Whether a PulseAudio-protocol server (PulseAudio, PipeWire's pulse server) answers, to
// choose a backend at start-up.

enum class PulseProbe {
  kAnswers,  // connected and ready
  kSilent,   // it took the connection but did not answer in time: a server is there, stuck
  kAbsent,   // nothing took the connection
};

// Any thread; blocks for at most `timeoutMs`. Connects with the library's own choice of
// server (PULSE_SERVER, the user's runtime directory, ...), never starting one.
PulseProbe ProbePulseServer(int timeoutMs);
