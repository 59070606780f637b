#pragma once
// Whether a PulseAudio-protocol server (PulseAudio, PipeWire's pulse server) answers, to
// choose a backend at start-up.

// Any thread; blocks for at most `timeoutMs`. Connects with the library's own choice of
// server (PULSE_SERVER, the user's runtime directory, ...), never starting one.
bool PulseServerAnswers(int timeoutMs);
