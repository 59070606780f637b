#pragma once
// The seam between the waveform output layer and a sound system. The layer checks
// arguments and header flags; a backend only lists devices and moves audio.

#include <string>
#include <vector>

#include "audio/waveout.h"

class IWaveBackend {
 public:
  virtual ~IWaveBackend() = default;

  // UI thread. Reads the device list anew and keeps it as the numbering for Open.
  // Names are in device-number order. On failure the list is empty.
  virtual MMRESULT ReadDevices(std::vector<std::u16string>& names) = 0;

  // UI thread. Opens device `device` of the list as last read, in the given format.
  // `callback` receives every later notice of the device with `instance`.
  virtual MMRESULT Open(unsigned device, const PCMWAVEFORMAT& format, WAVEOUTPROC callback,
                        uintptr_t instance, HWAVEOUT* out) = 0;

  // UI thread. Queues a prepared header behind those written before it; WOM_DONE follows
  // on the backend's thread once the sound system has taken all of its bytes. Must not
  // allocate per call. On failure the header is not queued and no notice will follow.
  virtual MMRESULT Write(HWAVEOUT device, WAVEHDR* header) = 0;

  // UI thread. True while `device` is an open handle of this backend.
  virtual bool IsOpen(HWAVEOUT device) = 0;

  // UI thread. Drops what is queued, delivers WOM_CLOSE on the calling thread, frees the
  // handle; no notice of it arrives after return.
  virtual MMRESULT Close(HWAVEOUT device) = 0;
};

// The backend the six functions use. Without an override this is the PulseAudio backend
// when built, else none (every device list is empty).
IWaveBackend* CurrentWaveBackend();
// Tests put a fake in place; nullptr goes back to the default. Not owned.
void SetWaveBackend(IWaveBackend* backend);

// Backends record the sound system's own words for a failure here; waveOutGetErrorText
// adds them to its sentence. Per thread.
void SetWaveOutErrorDetail(std::string detail);
