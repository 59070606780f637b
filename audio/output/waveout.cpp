/*
 * Checks the arguments and header flags of the wave calls and hands what passes to the current
 * backend: the override if one is set, otherwise a default made when first needed. Device numbers
 * are positions in the list that waveOutGetNumDevs stores, so that call has to come before
 * waveOutGetDevCapsW. A header must be prepared before it is written. The list callback and exact
 * mode are remembered here, so they can be set before a default backend exists. Failure words are
 * kept per thread and added to the error sentence on request.
 */
#include "audio/output/waveout.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <vector>

#include "audio/output/backends.h"
#include "audio/output/wave_backend.h"

namespace {

IWaveBackend* g_override = nullptr;
std::string g_choice;
std::unique_ptr<IWaveBackend> g_default;
// The device list as last read; the numbering the UI shows. UI thread only.
std::vector<WaveDeviceInfo> g_devices;
thread_local std::string t_errorDetail;
bool g_exact = false;
WAVEOUTLISTPROC g_listProc = nullptr;
uintptr_t g_listInstance = 0;

// Copies `text` into a field of WAVEOUT_NAME_LEN units, never leaving half of a surrogate
// pair at the cut.
void CopyName(const std::u16string& text, char16_t* field) {
  // One unit is kept for the NUL: a name of 300 units is cut to 255, or to 254 if the last one
  // kept would be the first half of a pair. The fill below ends the string and wipes what the
  // caller's field held before.
  size_t n = std::min<size_t>(text.size(), WAVEOUT_NAME_LEN - 1);
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, field);
  std::fill(field + n, field + WAVEOUT_NAME_LEN, u'\0');
}

// The derived fields must agree with the basic ones: 48000 Hz stereo needs a block align of 4 and
// 192000 bytes per second. The rate limit is tested before the product, which therefore cannot
// overflow.
bool IsPlayablePcm16(const PCMWAVEFORMAT& f) {
  const uint32_t align = 2u * f.wf.nChannels;
  return f.wf.wFormatTag == WAVE_FORMAT_PCM && f.wf.nChannels >= 1 &&
         f.wf.nChannels <= WAVEOUT_MAX_CHANNELS && f.wf.nSamplesPerSec >= WAVEOUT_MIN_RATE &&
         f.wf.nSamplesPerSec <= WAVEOUT_MAX_RATE && f.wBitsPerSample == 16 &&
         f.wf.nBlockAlign == align && f.wf.nAvgBytesPerSec == f.wf.nSamplesPerSec * align;
}

}  // namespace

// Returns null when no backend could be made; nothing is remembered of that, so the next call
// tries again.
IWaveBackend* CurrentWaveBackend() {
  if (g_override) return g_override;
  if (!g_default) {
    g_default = MakeWaveBackend(g_choice);
    // A callback registered before this backend existed is handed over now.
    if (g_default && g_listProc) g_default->SetDeviceListProc(g_listProc, g_listInstance);
    if (g_default) g_default->SetExact(g_exact);
  }
  return g_default.get();
}

void SetWaveBackend(IWaveBackend* backend) {
  // The outgoing backend loses the callback first, so that list changes are announced by the new
  // one only.
  if (IWaveBackend* old = g_override ? g_override : g_default.get())
    old->SetDeviceListProc(nullptr, 0);
  g_override = backend;
  // The numbers belonged to the previous backend's list and mean nothing to the next one.
  g_devices.clear();
  if (g_listProc) {
    // A default that does not exist yet is not made just for this; it receives the callback when
    // CurrentWaveBackend makes it.
    if (IWaveBackend* now = backend ? backend : g_default.get())
      now->SetDeviceListProc(g_listProc, g_listInstance);
  }
}

// An unknown name changes nothing, and naming the present choice again keeps the running backend
// and its device list. Another name drops both, and the new backend is made at the next call that
// needs one.
bool SelectWaveBackend(const std::string& name) {
  if (!WaveBackendBuilt(name)) return false;
  if (name != g_choice) {
    if (g_default) g_default->SetDeviceListProc(nullptr, 0);
    g_default.reset();
    g_devices.clear();
  }
  g_choice = name;
  return true;
}

void SetWaveOutErrorDetail(std::string detail) { t_errorDetail = std::move(detail); }

unsigned waveOutGetNumDevs() {
  t_errorDetail.clear();
  g_devices.clear();
  // The result is not passed on: a failed read shows as a count of 0, and any words the backend
  // recorded stay available to waveOutGetErrorText.
  if (IWaveBackend* backend = CurrentWaveBackend()) backend->ReadDevices(g_devices);
  return static_cast<unsigned>(g_devices.size());
}

MMRESULT waveOutGetDevCapsW(unsigned uDeviceID, WAVEOUTCAPSW* pwoc, unsigned cbwoc) {
  t_errorDetail.clear();
  if (!pwoc || cbwoc < sizeof(WAVEOUTCAPSW)) return WAVEOUT_ERR_INVALPARAM;
  // Answered from the stored list without asking the backend, so before the first read every
  // number is refused.
  if (uDeviceID >= g_devices.size()) return WAVEOUT_ERR_BADDEVICEID;
  const WaveDeviceInfo& device = g_devices[uDeviceID];
  CopyName(device.name, pwoc->szPname);
  CopyName(QString::fromStdString(device.id).toStdU16String(), pwoc->szId);
  return WAVEOUT_OK;
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, unsigned uDeviceID, const PCMWAVEFORMAT* pwfx,
                     WAVEOUTPROC dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) {
  t_errorDetail.clear();
  if (!phwo || !pwfx || !dwCallback || fdwOpen != CALLBACK_FUNCTION) return WAVEOUT_ERR_INVALPARAM;
  *phwo = nullptr;
  // The caller's handle is already null here, so a refused format cannot leave an old handle in
  // it. The device number is left for the backend to check.
  if (!IsPlayablePcm16(*pwfx)) return WAVEOUT_ERR_BADFORMAT;
  IWaveBackend* backend = CurrentWaveBackend();
  if (!backend) return WAVEOUT_ERR_NOSERVER;
  return backend->Open(uDeviceID, *pwfx, dwCallback, dwInstance, phwo);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, unsigned cbwh) {
  t_errorDetail.clear();
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData) return WAVEOUT_ERR_INVALPARAM;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
  // Makes a finished header usable again: flags 0x10003 (discarded, prepared, done) become 0x2.
  // The backend is not told.
  pwh->dwFlags = (pwh->dwFlags | WHDR_PREPARED) & ~(WHDR_DONE | WHDR_DISCARDED);
  return WAVEOUT_OK;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, unsigned cbwh) {
  t_errorDetail.clear();
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR)) return WAVEOUT_ERR_INVALPARAM;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVEOUT_ERR_UNPREPARED;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
  // A header may be written again without a new prepare, so the mark of an earlier discarded run
  // must not survive into this one.
  pwh->dwFlags &= ~WHDR_DISCARDED;
  return backend->Write(hwo, pwh);
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  t_errorDetail.clear();
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  return backend->Close(hwo);
}

MMRESULT waveOutGetStatus(HWAVEOUT hwo, WAVEOUTSTATUS* status, unsigned cbStatus) {
  t_errorDetail.clear();
  if (!status || cbStatus != sizeof(WAVEOUTSTATUS)) return WAVEOUT_ERR_INVALPARAM;
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  return backend->GetStatus(hwo, *status);
}

// A null or closed handle is ignored, so drops may be reported with no device open. The thread's
// failure words are left alone.
void waveOutNoteDropped(HWAVEOUT hwo) {
  IWaveBackend* backend = CurrentWaveBackend();
  if (hwo && backend && backend->IsOpen(hwo)) backend->NoteDropped(hwo);
}

void waveOutSetExact(bool exact) {
  g_exact = exact;
  // Only an existing backend is told; a default made later reads g_exact.
  if (IWaveBackend* backend = g_override ? g_override : g_default.get()) backend->SetExact(exact);
}

void waveOutSetDeviceListProc(WAVEOUTLISTPROC proc, uintptr_t instance) {
  g_listProc = proc;
  g_listInstance = instance;
  if (IWaveBackend* backend = g_override ? g_override : g_default.get())
    backend->SetDeviceListProc(proc, instance);
}

std::string waveOutGetErrorText(MMRESULT result) {
  const char* sentence = nullptr;
  // The sentences are only marked for translation here; the single translate call below looks them
  // up, so its context must stay the same as in the marks.
  switch (result) {
    case WAVEOUT_OK:
      sentence = QT_TRANSLATE_NOOP("waveOut", "No error.");
      break;
    case WAVEOUT_ERR_BADDEVICEID:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The output device does not exist (any more).");
      break;
    case WAVEOUT_ERR_INVALHANDLE:
      sentence = QT_TRANSLATE_NOOP("waveOut", "No output device is open.");
      break;
    case WAVEOUT_ERR_BADFORMAT:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The output device cannot play this audio format.");
      break;
    case WAVEOUT_ERR_INVALPARAM:
      sentence = QT_TRANSLATE_NOOP("waveOut", "Invalid request to the audio output.");
      break;
    case WAVEOUT_ERR_UNPREPARED:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The audio buffer was not prepared.");
      break;
    case WAVEOUT_ERR_STILLPLAYING:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The audio buffer is still playing.");
      break;
    case WAVEOUT_ERR_NOSERVER:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The sound server cannot be reached.");
      break;
    case WAVEOUT_ERR_TIMEOUT:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The sound server did not answer within %1 s.");
      break;
    default:
      sentence = QT_TRANSLATE_NOOP("waveOut", "The sound system reported a failure.");
      break;
  }
  QString text = QCoreApplication::translate("waveOut", sentence);
  // Dividing by 1000.0 keeps the fraction: 1500 ms reads as 1.5, where integer division would give
  // 1.
  if (result == WAVEOUT_ERR_TIMEOUT) text = text.arg(WAVEOUT_WAIT_MS / 1000.0);
  // The words are read but not cleared, so asking twice gives the same text.
  if (result != WAVEOUT_OK && !t_errorDetail.empty())
    text += QStringLiteral(" (%1)").arg(QString::fromStdString(t_errorDetail));
  return text.toStdString();
}
