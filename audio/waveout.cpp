/*
 * Checks arguments, handles and header flags for the wave output calls and passes valid requests
 * to the current backend. waveOutGetNumDevs has to run before waveOutGetDevCapsW, which answers
 * only from the names stored by the last read. A header is prepared before it is written, and both
 * steps turn away one still marked as queued. Failure details are kept per thread and joined to
 * the sentence in waveOutGetErrorText.
 */
#include "audio/waveout.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/wave_backend.h"

#ifdef TAVELIN_HAVE_PULSE
#include "audio/pulse_backend.h"
#endif

namespace {

IWaveBackend* g_override = nullptr;
// Device names as last read; the numbering the UI shows. UI thread only.
std::vector<std::u16string> g_names;
thread_local std::string t_errorDetail;

// The derived fields must agree too: one 16-bit channel is 2 bytes a frame, and 44100 * 2 gives
// 88200 bytes a second.
bool IsPcm16Mono44k(const PCMWAVEFORMAT& f) {
  return f.wf.wFormatTag == WAVE_FORMAT_PCM && f.wf.nChannels == 1 &&
         f.wf.nSamplesPerSec == 44100 && f.wBitsPerSample == 16 && f.wf.nBlockAlign == 2 &&
         f.wf.nAvgBytesPerSec == 88200;
}

}  // namespace

IWaveBackend* CurrentWaveBackend() {
  if (g_override) return g_override;
#ifdef TAVELIN_HAVE_PULSE
  // Created by the first call that finds no override and kept until the program exits; while a
  // fake is in place this line is not reached.
  static const std::unique_ptr<IWaveBackend> pulse = MakePulseWaveBackend();
  return pulse.get();
#else
  return nullptr;
#endif
}

void SetWaveBackend(IWaveBackend* backend) {
  g_override = backend;
  // The names number the previous backend's devices. Until waveOutGetNumDevs runs again,
  // waveOutGetDevCapsW rejects every device number.
  g_names.clear();
}

void SetWaveOutErrorDetail(std::string detail) { t_errorDetail = std::move(detail); }

unsigned waveOutGetNumDevs() {
  // Cleared here as well, so that without a backend the count is 0 rather than that of an earlier
  // read.
  g_names.clear();
  if (IWaveBackend* backend = CurrentWaveBackend()) backend->ReadDevices(g_names);
  return static_cast<unsigned>(g_names.size());
}

MMRESULT waveOutGetDevCapsW(unsigned uDeviceID, WAVEOUTCAPSW* pwoc, unsigned cbwoc) {
  if (!pwoc || cbwoc < sizeof(WAVEOUTCAPSW)) return WAVEOUT_ERR_INVALPARAM;
  if (uDeviceID >= g_names.size()) return WAVEOUT_ERR_BADDEVICEID;
  const std::u16string& name = g_names[uDeviceID];
  // Leaves at least one unit for the terminator; the fill below zeroes everything after the copied
  // name.
  size_t n = std::min<size_t>(name.size(), WAVEOUT_NAME_LEN - 1);
  // Never leave half of a surrogate pair at the cut.
  if (n < name.size() && n > 0 && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
  std::copy_n(name.data(), n, pwoc->szPname);
  std::fill(pwoc->szPname + n, pwoc->szPname + WAVEOUT_NAME_LEN, u'\0');
  return WAVEOUT_OK;
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, unsigned uDeviceID, const PCMWAVEFORMAT* pwfx,
                     WAVEOUTPROC dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) {
  if (!phwo || !pwfx || !dwCallback || fdwOpen != CALLBACK_FUNCTION) return WAVEOUT_ERR_INVALPARAM;
  *phwo = nullptr;
  if (!IsPcm16Mono44k(*pwfx)) return WAVEOUT_ERR_BADFORMAT;
  IWaveBackend* backend = CurrentWaveBackend();
  if (!backend) {
    // No backend ran to record a reason, so a detail left by an earlier failure is wiped before it
    // can be attached to this one.
    SetWaveOutErrorDetail({});
    return WAVEOUT_ERR_NOSERVER;
  }
  return backend->Open(uDeviceID, *pwfx, dwCallback, dwInstance, phwo);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, unsigned cbwh) {
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData) return WAVEOUT_ERR_INVALPARAM;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
  // Lets a header that has already played be used again: the done mark goes, the prepared mark is
  // set, and other flags stay as they were.
  pwh->dwFlags = (pwh->dwFlags | WHDR_PREPARED) & ~WHDR_DONE;
  return WAVEOUT_OK;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, unsigned cbwh) {
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR)) return WAVEOUT_ERR_INVALPARAM;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVEOUT_ERR_UNPREPARED;
  // Keeps one header from being queued twice. This layer only reads the flag; marking a header as
  // queued is left to the backend.
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVEOUT_ERR_STILLPLAYING;
  return backend->Write(hwo, pwh);
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  IWaveBackend* backend = CurrentWaveBackend();
  if (!hwo || !backend || !backend->IsOpen(hwo)) return WAVEOUT_ERR_INVALHANDLE;
  return backend->Close(hwo);
}

std::string waveOutGetErrorText(MMRESULT result) {
  std::string text;
  switch (result) {
    case WAVEOUT_OK:
      return "No error.";
    case WAVEOUT_ERR_BADDEVICEID:
      text = "The output device does not exist (any more).";
      break;
    case WAVEOUT_ERR_INVALHANDLE:
      text = "No output device is open.";
      break;
    case WAVEOUT_ERR_BADFORMAT:
      text = "The output device cannot play this audio format.";
      break;
    case WAVEOUT_ERR_INVALPARAM:
      text = "Invalid request to the audio output.";
      break;
    case WAVEOUT_ERR_UNPREPARED:
      text = "The audio buffer was not prepared.";
      break;
    case WAVEOUT_ERR_STILLPLAYING:
      text = "The audio buffer is still playing.";
      break;
    case WAVEOUT_ERR_NOSERVER:
      text = "The sound server cannot be reached.";
      break;
    default:
      text = "The sound system reported a failure.";
      break;
  }
  // WAVEOUT_OK has returned by now, so a leftover detail is not added to "No error."
  if (!t_errorDetail.empty()) text += " (" + t_errorDetail + ")";
  return text;
}
