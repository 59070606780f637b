/*
 * Stands in for a sound device by handing headers back through the callback without playing them.
 * In instant mode Write completes the header before it returns; in held mode up to two headers
 * wait for CompleteAll or Close. Open has to come first, since it stores the callback and instance
 * that later notices use.
 */
#include "bench/common/bench_backend.h"

#include <cstdio>
#include <cstdlib>

MMRESULT BenchWaveBackend::ReadDevices(std::vector<WaveDeviceInfo>& devices) {
  devices = {{"bench", u"Bench"}};
  return WAVEOUT_OK;
}

MMRESULT BenchWaveBackend::Open(unsigned device, const PCMWAVEFORMAT&, WAVEOUTPROC callback,
                                uintptr_t instance, HWAVEOUT* out) {
  if (device != 0) return WAVEOUT_ERR_BADDEVICEID;
  m_open = true;
  m_callback = callback;
  m_instance = instance;
  *out = Handle();
  callback(*out, WOM_OPEN, instance, 0, 0);
  return WAVEOUT_OK;
}

MMRESULT BenchWaveBackend::Write(HWAVEOUT, WAVEHDR* header) {
  ++m_writes;
  m_bytes += header->dwBufferLength;
  if (m_mode == Mode::Instant) {
    Complete(header);
    return WAVEOUT_OK;
  }
  // The pool has two buffers; a third write would be a fault of the receiver.
  if (m_heldCount == 2) {
    std::fprintf(stderr, "BenchWaveBackend: a third buffer was written\n");
    std::abort();
  }
  header->dwFlags |= WHDR_INQUEUE;
  m_held[m_heldCount++] = header;
  return WAVEOUT_OK;
}

void BenchWaveBackend::CompleteAll() {
  for (int i = 0; i < m_heldCount; ++i) Complete(m_held[i]);
  m_heldCount = 0;
}

void BenchWaveBackend::Complete(WAVEHDR* header) {
  // The flags change before the notice, so the callback already finds the header out of the queue.
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  m_callback(Handle(), WOM_DONE, m_instance, reinterpret_cast<uintptr_t>(header), 0);
}

MMRESULT BenchWaveBackend::Close(HWAVEOUT) {
  // Held headers are released without WHDR_DONE or a WOM_DONE notice; the owner hears only
  // WOM_CLOSE.
  for (int i = 0; i < m_heldCount; ++i) m_held[i]->dwFlags &= ~WHDR_INQUEUE;
  m_heldCount = 0;
  m_open = false;
  m_callback(Handle(), WOM_CLOSE, m_instance, 0, 0);
  return WAVEOUT_OK;
}
