#pragma once
// The control law: from measurements of the delay ahead of the listener to a playback
// rate correction, and to the rare decision to drop a backlog outright.
//
// Block-structured input makes the delay a sawtooth: it jumps by a block when one arrives
// and falls at playback pace until the next. What has to meet the target is the bottom of
// the sawtooth, the delay a block meets when it arrives, so the controller takes the
// lowest measurement of each window (longer than a block period) that a block came after
// (the delay falling on with no block coming is a stream's end, no clock), smooths those low
// points (once the stream has run a few seconds, the median of the last three, so that a
// block that comes late once is not taken for a slow clock), and steers only while the
// smoothed error stays out of a dead band: jitter of a few milliseconds does nothing, and
// a sender on time is left untouched. Once engaged it steers proportionally, on top of a
// learned clock difference, and lets go once the error and the learned drift are both small
// again. What the correction has done is known exactly, so the measure is filtered with it
// taken out: the filter then lags behind the clock and the jitter alone, and neither the
// way back to the target overshoots nor is it taken for a clock difference.
//
// A backlog far above the target (after a flood) is dropped instead. Low points decide
// that it is there and stays; the amount is the excess a block meets as it arrives, so
// the cut is sized for the block it is made in. While a flood lasts (blocks are being
// lost for want of a free buffer) nothing is dropped: blocks then arrive whenever a buffer
// frees, not on the sender's schedule, and after the flood's last block the sender's next
// one can be up to two block periods away; a cut made just before that would run the sink
// dry.
//
// Deterministic: no clock inside, time is an argument. Delays and times in microseconds;
// the correction in parts per million, positive = play faster (take more input per
// output frame).
//
// Threads: one thread at a time. No call allocates, locks or throws.

#include <cstdint>

struct DriftTuning {
  // Low point window: longer than the longest block period (116 ms) plus arrival jitter.
  int64_t windowUs = 250'000;
  // Smoothing of the low points (time constant).
  int64_t smoothUs = 750'000;
  // From this long after the first low point on, the smoothing takes the median of the last
  // three: a block that comes late, by less than the delay held, is no clock. Before, a
  // slow clock on a stream that starts near the floor has to be seen at once, a window
  // sooner than the median shows it.
  int64_t medianAfterUs = 4'000'000;
  // Before that, a low point more than this below the one before waits for the next to
  // count: a clock the correction can follow moves the delay 1.25 ms in a window at most,
  // arrival jitter a little more.
  int64_t suddenDropUs = 3'000;
  // Dead band: steering starts only after the smoothed error has stayed beyond it for the
  // hold time; shorter below the target, where the sink is close to running dry.
  int64_t engageBandUs = 3'500;
  int64_t engageHoldUs = 1'000'000;
  int64_t engageHoldBelowUs = 250'000;
  // A delay that keeps falling is a slow clock, and the smoothed low point lags behind it by
  // about its slope times the smoothing time. From a few milliseconds above the server's
  // minimum, waiting for the lagging mean would run the sink dry first: once the delay has
  // fallen this fast for long enough to move the smoothed slope, and stands (lag added
  // back) this far below the target, steering starts at once.
  double fallPpm = 1'500;
  int64_t fallBandUs = 2'000;
  // Engaging, the learned drift starts from that slope once it stands out of what the
  // arrival jitter alone makes of it; below, started from noise, it would overshoot.
  double seedAbovePpm = 1'000;
  // Steering stops once the error is within this band and the learned drift is small
  // enough to leave the error within the dead band for tens of seconds.
  int64_t releaseBandUs = 1'500;
  double releaseDriftPpm = 150;
  // Proportional term: an error is worked off at error / proportionalS (µs/s = ppm).
  double proportionalS = 2.0;
  // Learned drift: follows what is left of the clock difference (how fast the delay still
  // moves with the correction's effect added back) with this time constant. Learned from the
  // error instead, it would take in every way back to the target as a clock difference, to
  // be unlearned over tens of seconds of needless resampling.
  double learnS = 4.0;
  // Largest correction: 0.5 %, under a tenth of a semitone.
  double maxPpm = 5'000;
  // A backlog this far above the target (more than a correction at maxPpm wins back in
  // about six seconds), seen in this many windows in a row, is dropped at the next block
  // that arrives with it still there. A flood leaves about one block less what the server
  // holds, 50-70 ms: the line must be well below that for the delay to be back in a second.
  int64_t catchUpAboveUs = 30'000;
  int catchUpWindows = 2;
  // No drop until this long after the last lost block: two block periods and some.
  int64_t floodQuietUs = 300'000;
};

struct DriftDecision {
  double ppm = 0;            // correction to apply from now on; exactly 0 = pass through
  int64_t dropFrames = 0;    // > 0: drop this many frames once, where the arriving block starts
  int64_t windowLowUs = -1;  // >= 0: a window closed with this lowest measurement
};

class DriftController {
 public:
  explicit DriftController(const DriftTuning& tuning = {});

  // One measurement of the delay ahead of the listener at `nowUs`, against `targetUs`.
  // Measurements may come at any irregular pace, but time must not run backwards.
  DriftDecision OnMeasure(int64_t nowUs, int64_t delayUs, int64_t targetUs);
  // The same, taken just before a block is queued: `delayUs` is the delay the block meets.
  DriftDecision OnBlockArrived(int64_t nowUs, int64_t delayUs, int64_t targetUs);
  // A received block was thrown away because no buffer was free.
  void OnBlockLost(int64_t nowUs);
  // The requested drop has been made; measuring and steering start afresh.
  void OnCatchUpDone();
  // Forgets everything (underrun, new stream); the correction goes back to 0.
  void Reset();
  // Off: keeps measuring (for display) but never steers nor drops.
  void SetSteering(bool on);
  // While steering, the delay is held this far above the target, and brought back onto it
  // before letting go.
  void SetRoomWhileSteering(int64_t us) { m_roomUs = us; }
  // How far above the target the delay is held now.
  int64_t RoomInForce() const { return m_engaged && !m_releasing ? m_roomUs : 0; }

  double Ppm() const { return m_ppm; }
  bool Engaged() const { return m_engaged; }
  bool CatchingUp() const { return m_catchingUp; }
  // The learned clock difference, ppm.
  double DriftPpm() const { return m_learnedPpm; }
  // Smoothed low point, µs; negative before the first window has closed.
  double LowPointUs() const { return m_haveSmooth ? m_smoothUs - m_wonUs : -1; }

  static constexpr double kFramesPerUs = 44'100 / 1e6;

 private:
  DriftDecision Take(int64_t nowUs, int64_t delayUs, int64_t targetUs, bool arrival);
  DriftDecision OnLowPoint(int64_t nowUs, int64_t lowUs, int64_t targetUs);
  void Steer(double errorUs, double movedUs);
  void Release();

  DriftTuning m_tuning;
  bool m_steering = true;

  // Current window: the lowest measurement that a block has come after, and the lowest
  // since the last block came; kNoLowUs while there is none.
  static constexpr int64_t kNoLowUs = INT64_MAX;
  bool m_windowOpen = false;
  int64_t m_windowStartUs = 0;
  int64_t m_windowMinUs = kNoLowUs;
  int64_t m_pendingMinUs = kNoLowUs;

  // How far the correction beyond the learned drift has moved the delay since the first
  // window opened (µs, > 0 = played faster), as of the last measurement: the windows and
  // the smoothing below hold the delay with it added back.
  int64_t m_lastTakeUs = 0;
  double m_wonUs = 0;

  // Smoothed low point.
  bool m_haveSmooth = false;
  double m_smoothUs = 0;
  double m_slopePpm = 0;   // how fast the smoothed low point moves, µs/s
  int64_t m_lows[3] = {};  // the last low points, newest last, for their median
  int m_lowCount = 0;
  int64_t m_smoothSinceUs = 0;
  int64_t m_lastLowAtUs = 0;

  // Dead band hold: side of the band the error is on (-1, 0, +1) and since when.
  int m_side = 0;
  int64_t m_sideSinceUs = 0;

  bool m_engaged = false;
  bool m_releasing = false;  // drift gone: back onto the target to let go
  int64_t m_roomUs = 0;
  double m_ppm = 0;
  double m_learnedPpm = 0;

  int m_backlogWindows = 0;
  bool m_catchUpArmed = false;  // a backlog stays: drop it at the next arrival
  bool m_catchingUp = false;    // a drop was asked for and is not made yet
  bool m_lostAny = false;
  int64_t m_lastLossUs = 0;
};
