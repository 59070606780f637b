#pragma once
// The seam between the waveform output layer and a sound system. The layer checks
// arguments and header flags; a backend only lists devices and moves audio.

#include <string>
#include <vector>

#include "audio/output/waveout.h"

// One entry of a backend's device list.
struct WaveDeviceInfo {
  std::string id;       // stable identifier (sink name, PCM name), UTF-8
  std::u16string name;  // what the user sees
};

class IWaveBackend {
 public:
  virtual ~IWaveBackend() = default;

  // UI thread. Reads the device list anew and keeps it as the numbering for Open.
  // Devices are in device-number order. On failure the list is empty.
  virtual MMRESULT ReadDevices(std::vector<WaveDeviceInfo>& devices) = 0;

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

  // UI thread. The status of an open device. A backend that cannot lose its device and
  // does not measure reports a playing device and zeros.
  virtual MMRESULT GetStatus(HWAVEOUT device, WAVEOUTSTATUS& status) {
    (void)device;
    status = WAVEOUTSTATUS{};
    return WAVEOUT_OK;
  }

  // UI thread. See waveOutSetDeviceListProc. A backend whose list never changes on its
  // own ignores it.
  virtual void SetDeviceListProc(WAVEOUTLISTPROC proc, uintptr_t instance) {
    (void)proc;
    (void)instance;
  }

  // UI thread. See waveOutNoteDropped: no lock, no allocation.
  virtual void NoteDropped(HWAVEOUT device) { (void)device; }

  // UI thread. See waveOutSetExact. A backend without rate control ignores it.
  virtual void SetExact(bool exact) { (void)exact; }
};

// The backend the six functions use. Without an override this is the backend chosen by
// SelectWaveBackend, made on first use.
IWaveBackend* CurrentWaveBackend();
// Tests put a fake in place; nullptr goes back to the default. Not owned.
void SetWaveBackend(IWaveBackend* backend);

// Chooses the default backend by name before its first use: "pulse", "alsa", or "" for the
// automatic choice. False for a name that is unknown or not built. UI thread.
bool SelectWaveBackend(const std::string& name);

// Backends record the sound system's own words for a failure here; waveOutGetErrorText
// adds them to its sentence. Per thread.
void SetWaveOutErrorDetail(std::string detail);
