#include "audio/output/drift/drift_controller.h"

#include <algorithm>
#include <cmath>

DriftController::DriftController(const DriftTuning& tuning) : m_tuning(tuning) {}

DriftDecision DriftController::OnMeasure(int64_t nowUs, int64_t delayUs, int64_t targetUs) {
  return Take(nowUs, delayUs, targetUs, false);
}

DriftDecision DriftController::Take(int64_t nowUs, int64_t delayUs, int64_t targetUs,
                                    bool arrival) {
  // How far the correction has moved the delay beyond the clock difference it has learned.
  // Added back, the delay moves only with what is left of that difference and with arrival
  // jitter, and the filters below lag behind those alone, not behind the correction's own
  // effect, which is known exactly: steered on the lagging delay itself, the correction
  // would carry it past the target.
  if (m_windowOpen) m_wonUs += (m_ppm - m_learnedPpm) * double(nowUs - m_lastTakeUs) / 1e6;
  m_lastTakeUs = nowUs;
  delayUs += std::llround(m_wonUs);
  if (m_catchingUp) return {m_ppm, 0};
  // A fall counts once a block has come after it: the sawtooth's bottom. What falls on
  // with no block coming (the stream has ended, or the sink is about to run dry) is no
  // clock, and waits in the next window for a block to come.
  m_pendingMinUs = std::min(m_pendingMinUs, delayUs);
  if (arrival) {
    m_windowMinUs = std::min(m_windowMinUs, m_pendingMinUs);
    m_pendingMinUs = kNoLowUs;
  }
  if (!m_windowOpen) {
    m_windowOpen = true;
    m_windowStartUs = nowUs;
    return {m_ppm, 0};
  }
  if (nowUs - m_windowStartUs < m_tuning.windowUs) return {m_ppm, 0};
  m_windowStartUs = nowUs;
  const int64_t lowUs = m_windowMinUs;
  if (lowUs == kNoLowUs) return {m_ppm, 0};
  m_windowMinUs = kNoLowUs;
  DriftDecision decision = OnLowPoint(nowUs, lowUs, targetUs);
  decision.windowLowUs = lowUs - std::llround(m_wonUs);
  return decision;
}

DriftDecision DriftController::OnBlockArrived(int64_t nowUs, int64_t delayUs, int64_t targetUs) {
  DriftDecision decision = Take(nowUs, delayUs, targetUs, true);
  const bool flooding = m_lostAny && nowUs - m_lastLossUs < m_tuning.floodQuietUs;
  if (!m_catchUpArmed || m_catchingUp || flooding) return decision;
  m_catchUpArmed = false;
  const int64_t excessUs = delayUs - targetUs;
  if (excessUs > m_tuning.catchUpAboveUs) {
    m_catchingUp = true;
    decision.dropFrames = std::llround(double(excessUs) * kFramesPerUs);
  }
  return decision;
}

void DriftController::OnBlockLost(int64_t nowUs) {
  m_lostAny = true;
  m_lastLossUs = nowUs;
}

DriftDecision DriftController::OnLowPoint(int64_t nowUs, int64_t lowUs, int64_t targetUs) {
  // A backlog too large to win back by steering, there for a run of windows.
  const bool backlog =
      m_steering && double(lowUs) - m_wonUs - double(targetUs) > double(m_tuning.catchUpAboveUs);
  m_backlogWindows = backlog ? m_backlogWindows + 1 : 0;
  m_catchUpArmed = m_backlogWindows >= m_tuning.catchUpWindows;

  // A block that comes late lowers its window's low point alone: the median of the last
  // three leaves it out, and lags a real fall by one window. Before the median takes over,
  // a low point that drops further below the one before than a clock moves the delay in a
  // window stands in for the one before; if the next stays down as well, that one counts.
  if (!m_haveSmooth) {
    m_lowCount = 0;
    m_smoothSinceUs = nowUs;
  }
  const int64_t before = m_lows[2];
  const bool sudden = m_lowCount > 0 && lowUs < before - m_tuning.suddenDropUs;
  m_lows[0] = m_lows[1];
  m_lows[1] = m_lows[2];
  m_lows[2] = lowUs;
  m_lowCount = std::min(m_lowCount + 1, 3);
  if (m_lowCount == 3 && nowUs - m_smoothSinceUs >= m_tuning.medianAfterUs)
    lowUs = std::max(std::min(m_lows[0], m_lows[1]),
                     std::min(std::max(m_lows[0], m_lows[1]), m_lows[2]));
  else if (sudden)
    lowUs = before;
  double dtS = 0;
  double movedUs = 0;
  if (!m_haveSmooth) {
    m_haveSmooth = true;
    m_smoothUs = double(lowUs);
    m_slopePpm = 0;
  } else {
    dtS = double(nowUs - m_lastLowAtUs) / 1e6;
    const double alpha = 1 - std::exp(-double(nowUs - m_lastLowAtUs) / double(m_tuning.smoothUs));
    const double before = m_smoothUs;
    m_smoothUs += alpha * (double(lowUs) - m_smoothUs);
    movedUs = m_smoothUs - before;
    if (dtS > 0) m_slopePpm += alpha * (movedUs / dtS - m_slopePpm);
  }
  m_lastLowAtUs = nowUs;
  double errorUs = LowPointUs() - double(targetUs);
  if (!m_steering) return {m_ppm, 0};

  if (!m_engaged) {
    const double band = double(m_tuning.engageBandUs);
    const int side = errorUs > band ? 1 : errorUs < -band ? -1 : 0;
    if (side != m_side) {
      m_side = side;
      m_sideSinceUs = nowUs;
    }
    const int64_t hold = side > 0 ? m_tuning.engageHoldUs : m_tuning.engageHoldBelowUs;
    const double fallenUs = errorUs + m_slopePpm * double(m_tuning.smoothUs) / 1e6;
    const bool falling =
        side <= 0 && m_slopePpm < -m_tuning.fallPpm && fallenUs < -double(m_tuning.fallBandUs);
    m_engaged = falling || (side != 0 && nowUs - m_sideSinceUs >= hold);
    if (falling) {
      // Steered from where the fall has got to, not from the lagging mean.
      m_smoothUs += fallenUs - errorUs;
      errorUs = fallenUs;
    }
    // A delay still moving away from the target is a clock difference, and the speed it
    // moves at is its size (µs per second = ppm): starting from it, the correction holds
    // the delay where it is at once instead of after seconds of integrating, while a slow
    // sender eats what little is left above the floor.
    if (m_engaged && (m_slopePpm > 0) == (side > 0) &&
        std::fabs(m_slopePpm) > m_tuning.seedAbovePpm)
      m_learnedPpm = std::clamp(m_slopePpm, -m_tuning.maxPpm, m_tuning.maxPpm);
  }
  if (m_engaged) Steer(errorUs, movedUs);
  return {m_ppm, 0};
}

void DriftController::Steer(double errorUs, double movedUs) {
  // While steering, the delay is held the room above the target; letting go, on the target
  // itself, which is where it stays once bypassed.
  if (!m_releasing) errorUs -= double(m_roomUs);
  const double limit = m_tuning.maxPpm;
  // With the correction's own effect added back, the delay moves only by what the learned
  // drift leaves of the clock difference: the learned drift follows that, not the error,
  // which a change of target or a late block moves as well. It stays as it is while letting
  // go.
  const double step = m_releasing ? 0 : movedUs / m_tuning.learnS;
  m_learnedPpm = std::clamp(m_learnedPpm + step, -limit, limit);
  m_ppm = std::clamp(errorUs / m_tuning.proportionalS + m_learnedPpm, -limit, limit);
  if (std::fabs(errorUs) < double(m_tuning.releaseBandUs) &&
      std::fabs(m_learnedPpm) < m_tuning.releaseDriftPpm) {
    if (m_releasing || m_roomUs == 0)
      Release();
    else
      m_releasing = true;
  }
}

void DriftController::Release() {
  m_engaged = false;
  m_releasing = false;
  m_ppm = 0;
  m_learnedPpm = 0;
  m_side = 0;
}

void DriftController::OnCatchUpDone() {
  // What was steered before the cut answered the backlog, not a clock: kept, it would
  // carry the delay on below the target and run the sink dry.
  Release();
  m_catchingUp = false;
  m_catchUpArmed = false;
  m_windowOpen = false;
  m_windowMinUs = m_pendingMinUs = kNoLowUs;
  m_haveSmooth = false;
  m_wonUs = 0;
  m_backlogWindows = 0;
  m_side = 0;
}

void DriftController::Reset() { OnCatchUpDone(); }

void DriftController::SetSteering(bool on) {
  m_steering = on;
  if (!on) Reset();
}
