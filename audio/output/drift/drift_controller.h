#pragma once
// The control law: from the delay each block meets as it arrives to a playback rate
// correction, and to the rare decision to cut a backlog.
//
// Measure: at every arrival, the delay ahead of the listener that the block meets (the
// bottom of the sawtooth that block-wise input makes, whatever the block size), with what
// the correction has moved it by added back, so that it moves only with the sender's clock
// and its jitter. Smoothed twice over a time constant, weighted by the time between
// arrivals: a level that follows a clock without lag, and its slope, which is the clock
// difference. Once settled, an arrival counts no further than `outlierUs` from where the
// level put it: a late block or a thread held up moves it by a fraction of that.
//
// Set point: the reference, the delay to hold (the corrector's). Controller: a PI loop
// with a dead band. It engages only after the level has stayed out of the band for a
// hold time (shorter below, where the sink is close to running dry), steers the error
// away proportionally on top of the learned clock difference (its integral, learned from
// the slope, started from it when engaging), and lets go once both are small. A sender on
// time is never resampled.
//
// Breaks (a stream's start, a gap, a cut, a flood) start the measure over: it settles
// again before it counts. A backlog is cut only after a flood: once no block has been lost
// for `floodQuietUs`, a level more than `catchUpAboveUs` above the reference is cut at the
// next block's start, sized by that excess.
//
// Deterministic: no clock inside, time is an argument. Delays and times in microseconds;
// the correction in parts per million, positive = play faster.
//
// Threads: one thread at a time. No call allocates, locks or throws.

#include <cstdint>

struct DriftTuning {
  int64_t smoothUs = 750'000;
  int64_t outlierUs = 3'000;
  // After a break, the measure settles this long (from its first arrival, and over two
  // arrivals at least) before it counts.
  int64_t settleUs = 500'000;
  // Dead band: steering starts only after the level has stayed beyond it for the hold
  // time; shorter below the reference.
  int64_t engageBandUs = 3'500;
  int64_t engageHoldUs = 1'000'000;
  int64_t engageHoldBelowUs = 250'000;
  // Engaging, the learned clock difference starts from the slope once it stands out of
  // what jitter makes of it, and points away from the reference.
  double seedAbovePpm = 1'000;
  // Steering stops once the error is within this band and the learned clock difference is
  // small enough to leave the error within the dead band for tens of seconds.
  int64_t releaseBandUs = 1'500;
  double releaseDriftPpm = 150;
  // Proportional term: an error is worked off at error / proportionalS (µs/s = ppm).
  double proportionalS = 2.0;
  // The learned clock difference follows the slope with this time constant.
  double learnS = 1.0;
  // Largest correction: 0.5 %, under a tenth of a semitone.
  double maxPpm = 5'000;
  // After a flood: a backlog this far above the reference (more than the largest
  // correction wins back in about six seconds) is cut once no block has been lost for
  // floodQuietUs (a block period or two of the slowest sender: blocks come whenever a
  // buffer frees while a flood lasts, and the sender's next may be two periods away).
  int64_t catchUpAboveUs = 30'000;
  int64_t floodQuietUs = 300'000;
};

struct DriftDecision {
  double ppm = 0;      // correction from now on; exactly 0 = pass through
  int64_t dropUs = 0;  // > 0: cut this much once, where the arriving block starts
  // The measure settled with this arrival after a break (not a flood): its level is where
  // the stream stands now.
  bool settled = false;
};

class DriftController {
 public:
  explicit DriftController(const DriftTuning& tuning = {});

  // A block arrives at `nowUs` and meets `delayUs` ahead of the listener; the correction
  // has moved the delay down by `advancedUs` so far (any origin, as long as it stays the
  // same); `referenceUs` is the delay to hold. Time must not run backwards.
  DriftDecision OnArrival(int64_t nowUs, int64_t delayUs, double advancedUs, int64_t referenceUs);
  // A received block was thrown away because no buffer was free: a flood.
  void OnBlockLost(int64_t nowUs);
  // A break (a new stream, a gap, the cut asked for is made): the measure starts over and
  // the correction goes back to 0.
  void Reset();
  // Off: keeps measuring (for display) but never steers nor cuts.
  void SetSteering(bool on);

  double Ppm() const { return m_ppm; }
  bool Engaged() const { return m_engaged; }
  bool CatchingUp() const { return m_catchingUp; }
  bool Settled() const { return m_settled; }
  // The learned clock difference, ppm.
  double DriftPpm() const { return m_learnedPpm; }
  // The measured clock difference, ppm (µs a second the delay would move uncorrected).
  double SlopePpm() const { return m_count > 0 ? m_slopePpm : 0; }
  // The smoothed delay, µs; negative before the first arrival after a break.
  double LevelUs() const { return m_count > 0 ? m_levelUs : -1; }

 private:
  void Measure(int64_t nowUs, double compensatedUs);
  void Steer(int64_t nowUs, double errorUs, double dtS);
  void Release();

  DriftTuning m_tuning;
  bool m_steering = true;

  // The measure since the last break: two smoothings of the compensated delay.
  int m_count = 0;
  int64_t m_firstUs = 0;
  int64_t m_lastUs = 0;
  double m_once = 0, m_twice = 0;
  double m_advancedUs = 0;  // the correction's effect as of the last arrival
  double m_levelUs = 0;     // uncompensated
  double m_slopePpm = 0;
  bool m_settled = false;
  int64_t m_settleUs = 0;  // how long this settling lasts

  // Dead band hold: side of the band the level is on (-1, 0, +1) and since when.
  int m_side = 0;
  int64_t m_sideSinceUs = 0;
  bool m_engaged = false;
  double m_ppm = 0;
  double m_learnedPpm = 0;

  bool m_flooding = false;  // blocks were lost since the last break
  int64_t m_lastLossUs = 0;
  bool m_catchingUp = false;  // a cut was asked for and is not made yet
};
