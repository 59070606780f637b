/*
 * Runs the whole life of an output device on the caller's own thread, with no clock or audio
 * behind it. ReadDevices fixes the numbering that Open checks against, Open hands out a single
 * heap-allocated device, Write queues headers, and CompleteOldest gives them back one at a time in
 * the order written. Callbacks are called once m_lock is released, on values copied while it was
 * held, so that they may call straight back into the backend.
 */
#include "audio/output/fake_backend.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

struct WaveOutDevice {
  int number = 0;
};

namespace {
[[noreturn]] void Unexpected(const char* what) {
  std::fprintf(stderr, "FakeWaveBackend: unexpected %s\n", what);
  std::abort();
}
}  // namespace

FakeWaveBackend::FakeWaveBackend(std::vector<std::u16string> devices)
    : m_devices(std::move(devices)) {}

FakeWaveBackend::~FakeWaveBackend() {
  // A device left open would leak, and its owner would never get WOM_CLOSE.
  if (m_open) Unexpected("destruction with a device still open");
}

MMRESULT FakeWaveBackend::ReadDevices(std::vector<WaveDeviceInfo>& devices) {
  std::lock_guard lock(m_lock);
  m_calls.push_back("list");
  // Open counts in this copy, not in m_devices: after ChangeDevices cuts two devices to one,
  // number 1 still opens until the list is read again.
  m_listed = m_devices;
  devices.clear();
  // The name is the identifier too, so that a device keeps it when the list changes.
  for (const std::u16string& name : m_listed)
    devices.push_back({QString::fromStdU16String(name).toStdString(), name});
  return WAVEOUT_OK;
}

MMRESULT FakeWaveBackend::Open(unsigned device, const PCMWAVEFORMAT&, WAVEOUTPROC callback,
                               uintptr_t instance, HWAVEOUT* out) {
  {
    std::lock_guard lock(m_lock);
    m_calls.push_back("open " + std::to_string(device));
    if (m_open) Unexpected("open while a device is open");
    // Before the first ReadDevices the list is empty and every number is refused; with two devices
    // listed, 0 and 1 pass and 2 does not.
    if (m_failOpens || device >= m_listed.size()) return WAVEOUT_ERR_BADDEVICEID;
    m_open = new WaveOutDevice{static_cast<int>(device)};
    m_openDevice = static_cast<int>(device);
    m_callback = callback;
    m_instance = instance;
    *out = m_open;
  }
  // The handle is already in `*out` when WOM_OPEN arrives.
  callback(*out, WOM_OPEN, instance, 0, 0);
  return WAVEOUT_OK;
}

MMRESULT FakeWaveBackend::Write(HWAVEOUT device, WAVEHDR* header) {
  std::lock_guard lock(m_lock);
  m_calls.push_back("write " + std::to_string(header->dwBufferLength));
  if (device != m_open) Unexpected("write to a device that is not open");
  // The call was recorded above, so a refused write shows in Calls() but not in WrittenLengths(),
  // and its header stays untouched.
  if (m_failWrites) return WAVEOUT_ERR_NOSERVER;
  header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  m_pending.push_back(header);
  m_written.push_back(header->dwBufferLength);
  return WAVEOUT_OK;
}

bool FakeWaveBackend::IsOpen(HWAVEOUT device) {
  std::lock_guard lock(m_lock);
  return device && device == m_open;
}

MMRESULT FakeWaveBackend::Close(HWAVEOUT device) {
  WAVEOUTPROC callback;
  uintptr_t instance;
  {
    std::lock_guard lock(m_lock);
    m_calls.push_back("close");
    if (device != m_open) Unexpected("close of a device that is not open");
    // Headers still waiting get no WOM_DONE: they only lose their queue flag, and WHDR_DONE stays
    // off.
    for (WAVEHDR* header : m_pending) header->dwFlags &= ~WHDR_INQUEUE;
    m_pending.clear();
    callback = m_callback;
    instance = m_instance;
    m_open = nullptr;
    m_openDevice = -1;
  }
  callback(device, WOM_CLOSE, instance, 0, 0);
  // Deleted only now, since the callback above still receives the handle.
  delete device;
  return WAVEOUT_OK;
}

MMRESULT FakeWaveBackend::GetStatus(HWAVEOUT device, WAVEOUTSTATUS& status) {
  std::lock_guard lock(m_lock);
  if (device != m_open) Unexpected("status of a device that is not open");
  status = m_status;
  return WAVEOUT_OK;
}

void FakeWaveBackend::SetDeviceListProc(WAVEOUTLISTPROC proc, uintptr_t instance) {
  std::lock_guard lock(m_lock);
  m_listProc = proc;
  m_listInstance = instance;
}

void FakeWaveBackend::SetExact(bool exact) {
  std::lock_guard lock(m_lock);
  m_calls.push_back(exact ? "exact on" : "exact off");
}

void FakeWaveBackend::SetStatus(const WAVEOUTSTATUS& status) {
  std::lock_guard lock(m_lock);
  m_status = status;
}

void FakeWaveBackend::ChangeDevices(std::vector<std::u16string> devices) {
  WAVEOUTLISTPROC proc;
  uintptr_t instance;
  {
    std::lock_guard lock(m_lock);
    m_devices = std::move(devices);
    proc = m_listProc;
    instance = m_listInstance;
  }
  if (proc) proc(instance);
}

bool FakeWaveBackend::CompleteOldest(bool discarded) {
  WAVEHDR* header;
  WAVEOUTPROC callback;
  uintptr_t instance;
  HWAVEOUT device;
  {
    std::lock_guard lock(m_lock);
    // Close empties the queue, so nothing can complete, and no old callback is called, once the
    // device is closed.
    if (m_pending.empty()) return false;
    header = m_pending.front();
    m_pending.erase(m_pending.begin());
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (discarded) header->dwFlags |= WHDR_DISCARDED;
    callback = m_callback;
    instance = m_instance;
    device = m_open;
  }
  callback(device, WOM_DONE, instance, reinterpret_cast<uintptr_t>(header), 0);
  return true;
}

std::vector<std::string> FakeWaveBackend::Calls() const {
  std::lock_guard lock(m_lock);
  return m_calls;
}

std::vector<uint32_t> FakeWaveBackend::WrittenLengths() const {
  std::lock_guard lock(m_lock);
  return m_written;
}
