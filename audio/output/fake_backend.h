#pragma once
// A scripted output backend for deterministic tests of the pool and the receiver: it
// records what it is asked, completes headers only when told, and fails loudly on a
// call it cannot make sense of.

#include <mutex>
#include <string>
#include <vector>

#include "audio/output/wave_backend.h"

class FakeWaveBackend final : public IWaveBackend {
 public:
  explicit FakeWaveBackend(std::vector<std::u16string> devices = {u"Fake 0", u"Fake 1"});
  ~FakeWaveBackend() override;

  MMRESULT ReadDevices(std::vector<WaveDeviceInfo>& devices) override;
  MMRESULT Open(unsigned device, const PCMWAVEFORMAT& format, WAVEOUTPROC callback,
                uintptr_t instance, HWAVEOUT* out) override;
  MMRESULT Write(HWAVEOUT device, WAVEHDR* header) override;
  bool IsOpen(HWAVEOUT device) override;
  MMRESULT Close(HWAVEOUT device) override;
  MMRESULT GetStatus(HWAVEOUT device, WAVEOUTSTATUS& status) override;
  void SetDeviceListProc(WAVEOUTLISTPROC proc, uintptr_t instance) override;
  // Recorded as "exact on" / "exact off".
  void SetExact(bool exact) override;

  // Any thread. Delivers WOM_DONE for the oldest written header of the open device, on
  // the calling thread; false when none is waiting. `discarded`: as when the device went
  // away with the header queued.
  bool CompleteOldest(bool discarded = false);

  // Script.
  void FailOpens(bool fail) { m_failOpens = fail; }
  void FailWrites(bool fail) { m_failWrites = fail; }
  // What GetStatus reports for the open device.
  void SetStatus(const WAVEOUTSTATUS& status);
  // Any thread. The next list read yields `devices`; the list notice is called on the
  // calling thread, as a sound system's thread would.
  void ChangeDevices(std::vector<std::u16string> devices);

  // Record.
  std::vector<std::string> Calls() const;
  // Lengths of the headers written so far, in order.
  std::vector<uint32_t> WrittenLengths() const;
  int OpenDevice() const { return m_openDevice; }

 private:
  mutable std::mutex m_lock;
  std::vector<std::u16string> m_devices;
  std::vector<std::u16string> m_listed;
  bool m_failOpens = false;
  bool m_failWrites = false;
  WaveOutDevice* m_open = nullptr;  // at most one device open at a time
  int m_openDevice = -1;
  WAVEOUTPROC m_callback = nullptr;
  uintptr_t m_instance = 0;
  WAVEOUTSTATUS m_status;
  WAVEOUTLISTPROC m_listProc = nullptr;
  uintptr_t m_listInstance = 0;
  std::vector<WAVEHDR*> m_pending;
  std::vector<std::string> m_calls;
  std::vector<uint32_t> m_written;
};
