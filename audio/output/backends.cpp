#include "audio/output/backends.h"

#include <cstdlib>

#include "audio/output/wave_backend.h"

#ifdef TAVELIN_HAVE_PULSE
#include "audio/output/pulse_backend.h"
#endif

bool WaveBackendBuilt(const std::string& name) {
  if (name.empty()) return true;
#ifdef TAVELIN_HAVE_PULSE
  if (name == "pulse") return true;
#endif
  return false;
}

std::unique_ptr<IWaveBackend> MakeWaveBackend(const std::string& name) {
  std::string choice = name;
  if (choice.empty()) {
    const char* env = std::getenv("TAVELIN_BACKEND");
    if (env && WaveBackendBuilt(env)) choice = env;
  }
#ifdef TAVELIN_HAVE_PULSE
  if (choice.empty() || choice == "pulse") return MakePulseWaveBackend();
#endif
  return nullptr;
}
