#pragma once
// The one place that knows which backends are built and picks one.

#include <memory>
#include <string>

class IWaveBackend;

// True when `name` ("" for the automatic choice, "pulse", "alsa") names a backend that is
// built.
bool WaveBackendBuilt(const std::string& name);

// Makes the backend `name` names. For "" the environment variable TAVELIN_BACKEND decides
// when it names a built backend; else PulseAudio when a server answers within a second,
// and ALSA when none does. nullptr when none is built. UI thread; the automatic choice may
// block for that second.
std::unique_ptr<IWaveBackend> MakeWaveBackend(const std::string& name);
