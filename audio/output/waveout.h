#pragma once
// The waveform output layer: a numbered device list, open with a fixed PCM format and a
// completion function, prepare and write buffers played in order, close. Every call the
// program makes to the sound system goes through these six functions.
//
// Threads: all six are called from the UI thread. Completion notices (WOM_DONE) arrive
// on the sound library's own thread, or inside waveOutWrite on the caller's thread for a
// block that the sound system takes whole at once (a buffer is then free again without
// waiting for another thread to wake); WOM_CLOSE arrives inside waveOutClose on the
// caller's thread, and no notice of a device arrives after its waveOutClose has returned.
// The completion function must not call back into this layer.
//
// Beyond the six, a few calls of our own let the program follow the sound system: a
// device's stable identifier, the status of an open device, a notice when the device list
// changes, and the choice of backend.

#include <cstdint>
#include <string>

struct WaveOutDevice;  // owned by the backend; opaque to callers
using HWAVEOUT = WaveOutDevice*;
using MMRESULT = unsigned;

// Results. The layer's own values; wording for users comes from waveOutGetErrorText.
enum : MMRESULT {
  WAVEOUT_OK = 0,
  WAVEOUT_ERR_BADDEVICEID = 1,   // no such device number in the list as last read
  WAVEOUT_ERR_INVALHANDLE = 2,   // null or closed device handle
  WAVEOUT_ERR_BADFORMAT = 3,     // format the layer cannot play
  WAVEOUT_ERR_INVALPARAM = 4,    // null pointer, wrong record size, unsupported flag
  WAVEOUT_ERR_UNPREPARED = 5,    // write of a header that was never prepared
  WAVEOUT_ERR_STILLPLAYING = 6,  // header is already queued
  WAVEOUT_ERR_NOSERVER = 7,      // the sound server cannot be reached or went away
  WAVEOUT_ERR_FAILED = 8,        // any other failure of the sound system
  WAVEOUT_ERR_TIMEOUT = 9,       // the sound system did not answer in time
};

// Notices delivered to the completion function.
enum : unsigned {
  WOM_OPEN = 0x3BB,
  WOM_CLOSE = 0x3BC,
  WOM_DONE = 0x3BD,
};

// The longest any call of this layer waits for the sound system, so that the UI thread
// never freezes for long.
inline constexpr int WAVEOUT_WAIT_MS = 1500;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
// The formats the layer plays: 16-bit PCM at these rates, with up to this many channels.
inline constexpr uint32_t WAVEOUT_MIN_RATE = 8'000;
inline constexpr uint32_t WAVEOUT_MAX_RATE = 192'000;
inline constexpr uint16_t WAVEOUT_MAX_CHANNELS = 2;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x1;  // the only open flag accepted

// Header flags, maintained by the layer.
enum : uint32_t {
  WHDR_DONE = 0x1,
  WHDR_PREPARED = 0x2,
  WHDR_INQUEUE = 0x4,
  // Set with WHDR_DONE when the header completed without being played: its device went
  // away (server gone, device unplugged) while it was queued.
  WHDR_DISCARDED = 0x10000,
};

struct WAVEFORMAT {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
};

struct PCMWAVEFORMAT {
  WAVEFORMAT wf;
  uint16_t wBitsPerSample = 0;
};

// One buffer as the layer sees it. lpNext is the layer's queue link while the header
// is written and not yet done; callers leave it alone.
struct WAVEHDR {
  char* lpData = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  uint32_t dwFlags = 0;
  uint32_t dwLoops = 1;
  WAVEHDR* lpNext = nullptr;
  uintptr_t reserved = 0;
};

// Device names are passed on whole; a name longer than the field is cut at a character
// boundary and always NUL-terminated.
inline constexpr int WAVEOUT_NAME_LEN = 256;
struct WAVEOUTCAPSW {
  char16_t szPname[WAVEOUT_NAME_LEN] = {};  // the name to show the user
  char16_t szId[WAVEOUT_NAME_LEN] = {};     // stable identifier, e.g. the sink's own name
};

// What an open device is doing.
enum : uint32_t {
  WAVEOUT_STATE_PLAYING = 0,   // connected; plays what is written
  WAVEOUT_STATE_NOSERVER = 1,  // the sound server went away; reconnecting
  WAVEOUT_STATE_GONE = 2,      // the device went away; waiting for it to come back
};

struct WAVEOUTSTATUS {
  uint32_t dwState = WAVEOUT_STATE_PLAYING;
  uint64_t underruns = 0;    // times the device ran dry between blocks since the open
  uint64_t bytesPlayed = 0;  // audio bytes handed to the sound system since the open
  // Highest absolute sample value handed to the sound system since the previous call
  // (0..32768); each call starts a new measure.
  uint32_t peak = 0;
  // Rate control, where the backend has it; -1 where it does not measure.
  int32_t delayUs = -1;       // audio queued ahead of the listener, filtered
  int32_t targetUs = -1;      // the delay it steers to
  int32_t correctionPpm = 0;  // how much faster (+) or slower (-) than the input it plays
  uint32_t catchUps = 0;      // backlogs dropped at once since the open
};

using WAVEOUTPROC = void (*)(HWAVEOUT hwo, unsigned uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                             uintptr_t dwParam2);

// Reads the device list anew and returns its length. Device numbers are positions in
// this list and keep naming the same device until the list is read again.
unsigned waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsW(unsigned uDeviceID, WAVEOUTCAPSW* pwoc, unsigned cbwoc);
MMRESULT waveOutOpen(HWAVEOUT* phwo, unsigned uDeviceID, const PCMWAVEFORMAT* pwfx,
                     WAVEOUTPROC dwCallback, uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, unsigned cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, unsigned cbwh);
// Discards whatever is still queued (no WOM_DONE for it), delivers WOM_CLOSE and returns
// when no further notice of this device can come.
MMRESULT waveOutClose(HWAVEOUT hwo);

// A sentence for the user: what the result means, with the sound system's own words for
// the last failure on the calling thread when there are any. Every call of this layer
// forgets the words of the one before.
std::string waveOutGetErrorText(MMRESULT result);

// UI thread. The status of an open device.
MMRESULT waveOutGetStatus(HWAVEOUT hwo, WAVEOUTSTATUS* status, unsigned cbStatus);

// `proc` is called with `instance`, on the sound system's thread, whenever the device list
// may have changed (devices added or removed, server gone or back); the list is then read
// again with waveOutGetNumDevs on the UI thread. nullptr stops the calls; when this
// returns, no call of the previous function is running or will come.
using WAVEOUTLISTPROC = void (*)(uintptr_t instance);
void waveOutSetDeviceListProc(WAVEOUTLISTPROC proc, uintptr_t instance);

// UI thread, for each datagram thrown away because no buffer was free: rate control must
// not cut a backlog while a flood is still going on. Lock-free; never allocates.
void waveOutNoteDropped(HWAVEOUT hwo);

// UI thread. Exact mode: every byte plays as received, with no rate control (off by
// default). Takes effect at once, for open devices too.
void waveOutSetExact(bool exact);
