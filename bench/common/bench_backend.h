#pragma once
// A minimal output backend for measuring the receiver alone: one device; a written
// header completes inside Write (at once) or waits until CompleteAll (held).
//
// Threads: every call on the UI thread; nothing here locks or allocates per write.

#include <atomic>
#include <cstdint>

#include "audio/output/wave_backend.h"

class BenchWaveBackend final : public IWaveBackend {
 public:
  enum class Mode { Instant, Held };
  explicit BenchWaveBackend(Mode mode) : m_mode(mode) {}

  MMRESULT ReadDevices(std::vector<WaveDeviceInfo>& devices) override;
  MMRESULT Open(unsigned device, const PCMWAVEFORMAT& format, WAVEOUTPROC callback,
                uintptr_t instance, HWAVEOUT* out) override;
  MMRESULT Write(HWAVEOUT device, WAVEHDR* header) override;
  bool IsOpen(HWAVEOUT device) override { return m_open && device == Handle(); }
  MMRESULT Close(HWAVEOUT device) override;

  // Completes every held header, oldest first.
  void CompleteAll();

  uint64_t Writes() const { return m_writes; }
  uint64_t BytesWritten() const { return m_bytes; }
  void ResetCounts() { m_writes = m_bytes = 0; }

 private:
  HWAVEOUT Handle() { return reinterpret_cast<HWAVEOUT>(&m_token); }
  void Complete(WAVEHDR* header);

  Mode m_mode;
  char m_token = 0;
  bool m_open = false;
  WAVEOUTPROC m_callback = nullptr;
  uintptr_t m_instance = 0;
  WAVEHDR* m_held[2] = {};
  int m_heldCount = 0;
  uint64_t m_writes = 0;
  uint64_t m_bytes = 0;
};
