#pragma once
// The delay to aim for: the lowest that plays without gaps on this device and network,
// learned while playing. It starts a little above the server's minimum, goes up after
// every underrun by the length of the gap, and comes down slowly while playback stays
// calm. Times and delays are in microseconds; time is an input, never read from a clock.
//
// Threads: one thread at a time (the backend calls it from the sound library's thread).
// No call allocates, locks or throws.

#include <cstdint>

struct DelayTargetTuning {
  // Where the target starts, above the server's minimum.
  int64_t startAboveFloorUs = 5'000;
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
  // After this long without an underrun the target comes down one step, and again after
  // each further stretch of the same length.
  int64_t calmUs = 10'000'000;
  int64_t lowerStepUs = 1'000;
};

class DelayTarget {
 public:
  explicit DelayTarget(const DelayTargetTuning& tuning = {});

  // A new stream: `floorUs` is the least delay the server can play with (its own
  // latency with an empty stream buffer). The target never goes below it.
  void Start(int64_t nowUs, int64_t floorUs);
  // The server had nothing to play for `gapUs` until `nowUs`: the target was that much
  // too low.
  void OnUnderrun(int64_t nowUs, int64_t gapUs);
  // Lets time pass; lowers the target after calm stretches.
  void Advance(int64_t nowUs);
  // The server's least delay changed (a sink that woke from idle, another stream that
  // asked for less): the target moves with the floor, keeping its distance above it.
  void UpdateFloor(int64_t floorUs);

  int64_t TargetUs() const { return m_targetUs; }
  int64_t FloorUs() const { return m_floorUs; }

 private:
  DelayTargetTuning m_tuning;
  int64_t m_floorUs = 0;
  int64_t m_targetUs = 0;
  int64_t m_calmSinceUs = 0;  // last underrun, start, or last step down
};
