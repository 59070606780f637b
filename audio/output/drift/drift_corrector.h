#pragma once
// Keeps the delay ahead of the listener at a learned target, in front of the sound
// server: the target (DelayTarget), the control law (DriftController), a resampler that
// plays up to 0.5 % faster or slower (VariableResampler), and a cut with fades for a
// backlog too large to steer away (FrameDropper). Input on time passes untouched.
//
// Use, per open stream: Start when the stream is ready; OnBlockArrived just before a
// received block is queued, and OnMeasure whenever else the delay is known (server
// latency plus audio queued in front of Process); OnBlockLost when a received block found
// no free buffer; OnUnderrun when the server ran dry and audio flows again, and OnPlaced
// once the delay that the silence put in front of the next block gave it is known (or
// OnUnderrunWhilePlaying, when the gap is known only once the audio after it plays); Process
// to move audio from the queued blocks to the server.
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

// How far from the learned target a lead-in may have put the stream and still be taken
// as the delay to hold: a sink latency known only to within its render cycle (tens of
// milliseconds on some servers), and the arrival jitter of the blocks.
inline constexpr int64_t kAdoptWithinUs = 15'000;

struct DriftStats {
  int64_t delayUs = -1;         // smoothed low point of the delay outside; -1 until measured
  int64_t targetUs = 0;         // the delay held while playing
  int64_t learnedTargetUs = 0;  // where the next lead-in puts the stream
  double ppm = 0;               // correction in force; 0 = bytes pass untouched
  double driftPpm = 0;          // learned clock difference of the sender
  uint32_t catchUps = 0;        // backlogs dropped
  uint32_t underruns = 0;
  bool resampling = false;
  bool enabled = true;
};

class DriftCorrector {
 public:
  struct Result {
    size_t consumed = 0;
    size_t produced = 0;
  };

  explicit DriftCorrector(const DriftTuning& drift = {}, const DelayTargetTuning& target = {});

  // Null when usable; otherwise why the resampler could not be made (then it passes
  // everything through untouched, as when disabled).
  const char* Error() const { return m_resampler.Error(); }

  // A new stream. `serverMinUs`: the least delay the server plays without running dry
  // (its latency with an almost empty stream buffer). The target's floor is that plus
  // the resampler's look-ahead, which engaging it takes out of the server's part.
  void Start(int64_t nowUs, int64_t serverMinUs);
  // Where silence put in front of a block after the stream ran dry (a lead-in) really put
  // that block: the delay it met, measured once the server's position is known again. See
  // m_lateLeadIn for when it is held.
  void OnPlaced(int64_t placedUs);
  // The server's least delay as now known; the target keeps its distance above it.
  void UpdateServerMin(int64_t serverMinUs);
  // Off: every byte passes untouched (after a seamless return from resampling); the delay
  // and the target are still measured and learned. Any thread; takes effect at the next
  // OnMeasure.
  void SetEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }

  // `delayUs`: audio ahead of the listener outside the corrector at `nowUs` (what the
  // server holds and plays out, plus input queued in front of Process).
  void OnMeasure(int64_t nowUs, int64_t delayUs);
  // The same, just before a received block is queued: the delay the block will meet. A
  // backlog is dropped only in such a block, at its start.
  void OnBlockArrived(int64_t nowUs, int64_t delayUs);
  // A received block was thrown away because no buffer was free (a flood): no backlog is
  // dropped until the flood is over.
  void OnBlockLost(int64_t nowUs) { m_controller.OnBlockLost(nowUs); }
  // The server ran dry and audio comes again at `nowUs`: `gapUs` is how long it had
  // nothing to play, not counting silence put in front of the new audio. Call it before
  // sizing that silence: it raises the target, and the new audio should meet the new one.
  // Returns how far the target rose.
  int64_t OnUnderrun(int64_t nowUs, int64_t gapUs);
  // The same, noticed only once the audio after the gap already plays, with no silence in
  // front of it: the target rises all the same, and the delay is steered up to it from where
  // the gap left it. Silence put in now would be a second gap.
  void OnUnderrunWhilePlaying(int64_t nowUs);
  // The server ran dry and nothing is queued: what the resampler holds back is let out by
  // the next Process (with no input) instead of after the pause, ahead of the new audio.
  void OnDry() { m_resampler.Flush(); }

  // Moves audio: takes up to `inFrames` from `in`, gives up to `outFrames` to `out`. Set
  // `blockStart` when `in` begins a received block: a pending drop starts only there.
  // Call again with the rest while it makes progress, and with no input when the queue
  // is empty, to let out what it holds.
  Result Process(const int16_t* in, size_t inFrames, bool blockStart, int16_t* out,
                 size_t outFrames);

  // Audio inside the corrector, in output frames.
  double HeldFrames() const { return m_resampler.HeldFrames(); }
  DriftStats Stats() const;

 private:
  int64_t FloorFor(int64_t serverMinUs) const;
  int64_t LookaheadUs() const;
  void Adopt(int64_t placedUs);
  void Measure(int64_t nowUs, int64_t delayUs, bool arrival);
  void CancelDrop();
  void Publish();

  DelayTarget m_target;
  DriftController m_controller;
  VariableResampler m_resampler;
  FrameDropper m_dropper;
  bool m_steering = true;
  int64_t m_dropPending = 0;
  bool m_dropping = false;
  // The delay held while playing: where the last lead-in really put the stream, once the
  // first measurement after it shows that, if near the learned target; the target itself
  // until then. The learned target places the next lead-in; moving it while playing would
  // resample a sender that is on time.
  int64_t m_referenceUs = 0;
  bool m_settling = true;
  // The last lead-in followed a gap that raised the target: the block after it came late,
  // and the blocks on time after it meet its lateness on top of where it was put. Where the
  // lead-in put it is held, not the first low point, which would keep that lateness for as
  // long as the raise lasts. At a stream's start or after a pause, the first block begins
  // the sender's schedule, and the first low point (the delay the blocks meet as they come)
  // is held: the first block may well have come sooner than the ones after it.
  bool m_lateLeadIn = false;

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
