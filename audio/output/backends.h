#pragma once
// The one place that knows which backends are built and picks one.

#include <memory>
#include <string>

class IWaveBackend;

// True when `name` ("" for the automatic choice, "pulse") names a backend that is built.
bool WaveBackendBuilt(const std::string& name);

// Makes the backend `name` names. For "" the environment variable TAVELIN_BACKEND decides
// when it is set, else the PulseAudio backend. nullptr when none is built.
std::unique_ptr<IWaveBackend> MakeWaveBackend(const std::string& name);
