#pragma once
// One open device of the PulseAudio backend: the written headers, and the playback stream
// that takes them. The stream may come and go while the device stays open: when the sink
// or the server goes away the queued headers complete as discarded, and a new stream on a
// sink of the same name takes over once it is back.
//
// Threads: every function with the mainloop lock held; stream callbacks run on the
// library's thread and deliver WOM_DONE there, and Enqueue delivers it on the writing
// thread for what the server takes at once.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/output/drift/drift_corrector.h"
#include "audio/output/pulse_backend.h"
#include "audio/output/pulse_link.h"
#include "audio/output/waveout.h"

struct WaveOutDevice {
  pa_threaded_mainloop* loop = nullptr;
  PulseLink* link = nullptr;  // the backend's connection, which outlives its devices
  std::string sink;           // the sink's name: it follows the sink, not its position in a list
  PulseLatency latency;
  int rate = 44'100;  // frames a second
  int channels = 1;   // samples a frame
  size_t frameBytes = 2;
  WAVEOUTPROC callback = nullptr;
  uintptr_t instance = 0;
  // Lets out what the resampler holds just before the server would run dry on it; made
  // with the stream, armed only while the queue is empty and audio is held.
  pa_time_event* letOut = nullptr;
  bool letOutArmed = false;
  // Asks for the server's timing where the position comes in whole graph cycles; made with
  // the stream. Its pseudo-random spread keeps the reports out of step with the cycle.
  pa_time_event* timingTimer = nullptr;
  uint64_t timingSeed = 1;
  // When the block after the last one that came is due, if the sender keeps time (µs,
  // pa_rtclock_now); -1 before the first.
  int64_t blockDueUs = -1;
  int64_t blockLateUs = 0;  // how much later than that the last block came, 0 if not
  // Holds the delay ahead of the listener where it belongs; made at the open, so that
  // playing never allocates.
  std::unique_ptr<DriftCorrector> drift;
  bool driftStarted = false;  // the stream's own least latency is known
  int64_t sinkUs = -1;        // the sink's latency as last reported, within what we asked
  // The sink's whole render cycle, as configured: it renders up to that far ahead of the
  // listener, where sinkUs is only its mean. -1: unknown, or played in graph cycles.
  int64_t sinkCycleUs = -1;
  int64_t timingAskedUs = 0;  // last request for the server's timing
  // The requests in flight (the first, and the latest since), cancelled with the stream:
  // their answers must not reach a device that was closed meanwhile.
  pa_operation* firstTimingOp = nullptr;
  pa_operation* timingOp = nullptr;
  // Where the listener was in the stream (bytes) when the server last reported: it moves on
  // at the sample rate from there. -1: unknown.
  int64_t playAnchorBytes = -1;
  int64_t playAnchorUs = 0;
  int64_t positionSinceUs = 0;  // when the position was taken afresh, with nothing to keep
  int64_t positionReports = 0;  // reports taken since
  // A gap was counted that the server noticed only after data had followed it: until the
  // server gives the position above anew, a further notice is of the same gap.
  bool lateNoticeCounted = false;
  // When the receiver last dropped a datagram (µs, pa_rtclock_now), 0 for never; written
  // without the lock, taken over with it.
  std::atomic<int64_t> droppedAtUs{0};
  int64_t droppedSeenUs = 0;

  pa_stream* stream = nullptr;  // null while waiting for the sink or the server
  uint32_t state = WAVEOUT_STATE_GONE;
  WAVEHDR* head = nullptr;  // queue of written headers, linked by lpNext
  WAVEHDR* tail = nullptr;
  uint32_t headOffset = 0;  // bytes of the head already handed to the server
  bool idle = true;         // the stream has run dry: the next block gets a lead-in
  bool padded = false;      // ran dry, and the lead-in already follows the last block
  int64_t dryAtUs = 0;      // when it ran dry, 0 before it first played
  int64_t dryIndex = -1;    // where a feed found it dry before the server's notice came
  int64_t written = 0;      // bytes handed to the current stream

  uint64_t underruns = 0;
  uint64_t bytesPlayed = 0;
  uint32_t peak = 0;
};

// Creates the device's stream on `sink` of `context` and starts connecting it; the device
// plays once the stream is ready. False when the library refused at once.
bool StartStream(WaveOutDevice* dev, pa_context* context);

// Ends the stream, if any, and completes every queued header as discarded; the device then
// waits in `state` (WAVEOUT_STATE_NOSERVER or WAVEOUT_STATE_GONE).
void DropStream(WaveOutDevice* dev, uint32_t state);

// Ends the stream and forgets the queue without any notice, for Close.
void ReleaseStream(WaveOutDevice* dev);

// Queues a written header and hands the server what it has room for at once, on the
// calling thread: a block the server takes whole completes (WOM_DONE) before this returns,
// so that a buffer is busy only while the server has no room for it.
void Enqueue(WaveOutDevice* dev, WAVEHDR* header);

// The rate control's figures for the status.
void FillDriftStatus(const WaveOutDevice* dev, WAVEOUTSTATUS& status);
