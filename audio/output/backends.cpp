#include "audio/output/backends.h"

#include <cstdlib>

#include "audio/output/wave_backend.h"

#ifdef TAVELIN_HAVE_PULSE
#include "audio/output/pulse_backend.h"
#include "audio/output/pulse_probe.h"
#endif
#ifdef TAVELIN_HAVE_ALSA
#include "audio/output/alsa_backend.h"
#endif

namespace {

// Long enough for a busy desktop's server, short enough not to hold up the start.
constexpr int kProbeMs = 1000;

std::string AutomaticChoice() {
#ifdef TAVELIN_HAVE_PULSE
#ifdef TAVELIN_HAVE_ALSA
  // A server that takes the connection and never answers is there all the same: ALSA's
  // default device would go to it and wait on it for half a minute, where the pulse backend
  // says in time that it does not answer.
  return ProbePulseServer(kProbeMs) == PulseProbe::kAbsent ? "alsa" : "pulse";
#else
  return "pulse";
#endif
#else
  return "alsa";
#endif
}

}  // namespace

bool WaveBackendBuilt(const std::string& name) {
  if (name.empty()) return true;
#ifdef TAVELIN_HAVE_PULSE
  if (name == "pulse") return true;
#endif
#ifdef TAVELIN_HAVE_ALSA
  if (name == "alsa") return true;
#endif
  return false;
}

std::unique_ptr<IWaveBackend> MakeWaveBackend(const std::string& name) {
  std::string choice = name;
  if (choice.empty()) {
    const char* env = std::getenv("TAVELIN_BACKEND");
    if (env && *env && WaveBackendBuilt(env)) choice = env;
  }
  if (choice.empty()) choice = AutomaticChoice();
#ifdef TAVELIN_HAVE_PULSE
  if (choice == "pulse") return MakePulseWaveBackend();
#endif
#ifdef TAVELIN_HAVE_ALSA
  if (choice == "alsa") return MakeAlsaWaveBackend();
#endif
  return nullptr;
}
