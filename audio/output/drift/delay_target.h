#pragma once
// The delay to aim for: the lowest that plays without gaps on this device and network,
// learned while playing. It starts a little above the server's minimum, goes up after
// every underrun by the length of the gap, and after ten calm minutes comes back down step
// by step to where it started, as far as the blocks that arrived late recently allow.
// Times and delays are in microseconds; time is an input, never read from a clock.
//
// Threads: one thread at a time (the backend calls it from the sound library's thread).
// No call allocates, locks or throws.

#include <cstdint>

struct DelayTargetTuning {
  // Where the target starts, above the server's minimum: room for a block a little late,
  // or a thread held up for a few milliseconds, on a busy machine.
  int64_t startAboveFloorUs = 10'000;
  // One underrun raises the target by its gap, but by no less and no more than these. The
  // least raise is large: a sender that wakes late once will do it again, up to some
  // lateness of its own, and raising by just the first gap would only wait for the next
  // larger one.
  int64_t minRaiseUs = 20'000;
  int64_t maxRaiseUs = 30'000;
  // A longer gap is the sender pausing (or a lost block), not lateness a higher target
  // would absorb: it leaves the target alone.
  int64_t pauseUs = 100'000;
  // Highest target ever: more delay than this is worse than an occasional gap.
  int64_t ceilingUs = 150'000;
  // Coming down: not before this long without an underrun, then one step at most every
  // stepEveryUs, never below where it started. A sender or a machine that was late enough
  // to run the sink dry once will be again within minutes (on a busy machine, every few
  // minutes): each time the listener hears a gap, which a few milliseconds more delay
  // would have spared.
  int64_t calmUs = 600'000'000;
  int64_t stepEveryUs = 2'000'000;
  int64_t lowerStepUs = 1'000;
  // A step is taken only while the delay, held at the lower target, would still stay this
  // far above the floor when it dips as deep as it did in the last dipMemoryUs (a block
  // that arrives late meets less delay): a sender that was late once a minute will be
  // late again.
  int64_t dipMarginUs = 2'000;
  int64_t dipMemoryUs = 60'000'000;
};

class DelayTarget {
 public:
  explicit DelayTarget(const DelayTargetTuning& tuning = {});

  // A new stream: `floorUs` is the least delay the server can play with (its own
  // latency with an empty stream buffer). The target never goes below it.
  void Start(int64_t nowUs, int64_t floorUs);
  // The server had nothing to play for `gapUs` until `nowUs`: the target was that much
  // too low. False when the gap was a pause, which leaves the target alone.
  bool OnUnderrun(int64_t nowUs, int64_t gapUs);
  // The lowest delay measured over a short window, while the delay is held at the target.
  void NoteLowPoint(int64_t nowUs, int64_t lowUs);
  // Lets time pass; lowers the target after calm stretches.
  void Advance(int64_t nowUs);
  // The server's least delay changed (a sink that woke from idle, another stream that
  // asked for less): the target moves with the floor, keeping its distance above it.
  void UpdateFloor(int64_t floorUs);

  int64_t TargetUs() const { return m_targetUs; }
  int64_t FloorUs() const { return m_floorUs; }

 private:
  int64_t HomeUs() const;
  void NoteDip(int64_t nowUs, int64_t dipUs);
  int64_t DeepestDipUs(int64_t nowUs) const;

  DelayTargetTuning m_tuning;
  int64_t m_floorUs = 0;
  int64_t m_targetUs = 0;
  int64_t m_nextStepUs = 0;  // no step down before then
  // Deepest dip below the target per stretch of dipMemoryUs / kDipSlots, by stretch number.
  static constexpr int kDipSlots = 12;
  int64_t m_dipUs[kDipSlots] = {};
  int64_t m_dipStretch[kDipSlots] = {};
};
