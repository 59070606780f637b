#pragma once
// Keeps the delay ahead of the listener where it belongs, in front of the sound server: the
// learned target (DelayTarget), the control law (DriftController), a resampler that plays
// up to 0.5 % faster or slower (VariableResampler), and a cut with fades for the backlog a
// flood leaves (FrameDropper). Input on time passes untouched.
//
// The delay held, the reference, is set after every break the same way: once the measure
// has settled, where the stream stands is held, so that a sender on time is never steered,
// however unevenly it started. Only where the target was raised for a gap, the delay held
// goes no higher than the target (the raise already pays for the lateness that made the
// gap); where the gap was noticed only once audio played again, the target itself.
//
// Use, per open stream: Start when the stream is ready; OnBlockArrived just before a
// received block is queued, with the delay it meets outside the corrector (what the server
// holds and plays out, and input queued in front of Process); OnBlockLost when a received
// block found no free buffer; OnUnderrun when the server ran dry and audio flows again (or
// OnUnderrunWhilePlaying when the gap is known only once the audio after it plays); OnDry
// when the stream runs dry with nothing queued; Process to move audio to the server.
//
// Threads: SetEnabled and Stats from any thread (they only touch atomics); everything
// else from one thread at a time (the backend calls them with its stream lock held).
// Only the constructor allocates; nothing locks or throws.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/output/drift/delay_target.h"
#include "audio/output/drift/drift_controller.h"
#include "audio/output/drift/frame_dropper.h"
#include "audio/output/drift/variable_resampler.h"

// How far below the target a stream may settle after a break and be held there: a lead-in
// that fell short, by a sink latency known only to within its render cycle, or blocks that
// came a little early. Lower, it is steered back up: half the room above the floor is left.
inline constexpr int64_t kAdoptBelowUs = 5'000;

struct DriftStats {
  int64_t delayUs = -1;         // the measured delay; -1 until measured
  int64_t targetUs = 0;         // the delay held while playing
  int64_t learnedTargetUs = 0;  // where the next lead-in puts the stream
  double ppm = 0;               // correction in force; 0 = bytes pass untouched
  double driftPpm = 0;          // learned clock difference of the sender
  uint32_t catchUps = 0;        // backlogs cut
  uint32_t underruns = 0;
  bool resampling = false;
  bool enabled = true;
};

class DriftCorrector {
 public:
  struct Result {
    size_t consumed = 0;  // frames
    size_t produced = 0;
  };

  // `rate` frames a second of `channels` interleaved 16-bit samples.
  explicit DriftCorrector(int rate = 44'100, int channels = 1, const DriftTuning& drift = {},
                          const DelayTargetTuning& target = {});

  int Rate() const { return m_rate; }
  int Channels() const { return m_channels; }

  // A new stream. `serverMinUs`: the least delay the server plays without running dry
  // (its latency with an almost empty stream buffer).
  void Start(int64_t nowUs, int64_t serverMinUs);
  // The server's least delay as now known; the target and the delay held keep their
  // distance above it.
  void UpdateServerMin(int64_t serverMinUs);
  // Off: every byte passes untouched (after a seamless return from resampling); the delay
  // and the target are still measured and learned. Any thread; takes effect at the next
  // arrival.
  void SetEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }

  // A received block is about to be queued: `delayUs` is the delay outside the corrector
  // that it meets. A backlog is cut only in such a block, at its start.
  void OnBlockArrived(int64_t nowUs, int64_t delayUs);
  // A received block was thrown away because no buffer was free (a flood).
  void OnBlockLost(int64_t nowUs) { m_controller.OnBlockLost(nowUs); }
  // The server ran dry and audio comes again at `nowUs`: `gapUs` is how long it had
  // nothing to play, not counting silence put in front of the new audio. Call it before
  // sizing that silence: it raises the target, and the new audio should meet the new one.
  // Returns how far the target rose.
  int64_t OnUnderrun(int64_t nowUs, int64_t gapUs);
  // The same, noticed only once the audio after the gap already plays, with no silence in
  // front of it: the target rises all the same, and the delay is steered up to it.
  void OnUnderrunWhilePlaying(int64_t nowUs);
  // The measure of the delay is lost for a while (where the listener is must be found
  // anew): once it comes back, the stream is held where it then stands.
  void OnMeasureLost() { Break(Adopt::kAny); }
  // The stream runs dry and nothing is queued: what the resampler holds back is let out by
  // the next Process (with no input) instead of after the pause.
  void OnDry() { m_resampler.Flush(); }

  // Moves audio: takes up to `inFrames` from `in`, gives up to `outFrames` to `out`. Set
  // `blockStart` when `in` begins a received block: a cut starts only there. Call again
  // with the rest while it makes progress, and with no input when the queue is empty, to
  // let out what it holds.
  Result Process(const int16_t* in, size_t inFrames, bool blockStart, int16_t* out,
                 size_t outFrames);

  // Audio inside the corrector, in output frames and as time.
  double HeldFrames() const { return m_resampler.HeldFrames(); }
  int64_t HeldUs() const;
  DriftStats Stats() const;

 private:
  // What a settled measure does to the delay held.
  enum class Adopt {
    kNone,        // nothing: the reference stands
    kAny,         // held where it settled, no lower than kAdoptBelowUs under the target
    kUpToTarget,  // the same, and no higher than the target
  };

  int64_t FramesToUs(double frames) const;
  int64_t FloorFor(int64_t serverMinUs) const;
  void Break(Adopt adopt);
  void Settle();
  void CancelDrop();
  void Publish();

  int m_rate;
  int m_channels;
  DelayTarget m_target;
  DriftController m_controller;
  VariableResampler m_resampler;
  FrameDropper m_dropper;
  bool m_steering = true;
  int64_t m_dropPending = 0;  // frames
  bool m_dropping = false;
  int64_t m_referenceUs = 0;
  Adopt m_adopt = Adopt::kAny;

  std::atomic<bool> m_enabled{true};
  std::atomic<int64_t> m_statDelayUs{-1};
  std::atomic<int64_t> m_statTargetUs{0};
  std::atomic<int64_t> m_statLearnedUs{0};
  std::atomic<double> m_statPpm{0};
  std::atomic<double> m_statDriftPpm{0};
  std::atomic<uint32_t> m_statCatchUps{0};
  std::atomic<uint32_t> m_statUnderruns{0};
  std::atomic<bool> m_statResampling{false};
};
