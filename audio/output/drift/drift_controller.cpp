#include "audio/output/drift/drift_controller.h"

#include <algorithm>
#include <cmath>

DriftController::DriftController(const DriftTuning& tuning)
    : m_tuning(tuning), m_settleUs(tuning.settleUs) {}

void DriftController::Reset() {
  Release();
  m_count = 0;
  m_settled = false;
  m_settleUs = m_tuning.settleUs;
  m_flooding = false;
  m_catchingUp = false;
}

void DriftController::SetSteering(bool on) {
  m_steering = on;
  if (!on) Release();
}

void DriftController::OnBlockLost(int64_t nowUs) {
  // Blocks come whenever a buffer frees while a flood lasts: the measure starts over, and
  // settles once the flood has been over for a while.
  if (m_catchingUp) return;
  Release();
  m_count = 0;
  m_settled = false;
  m_settleUs = 0;
  m_flooding = true;
  m_lastLossUs = nowUs;
}

void DriftController::Measure(int64_t nowUs, double compensatedUs) {
  if (m_count == 0) {
    m_once = m_twice = compensatedUs;
    m_firstUs = nowUs;
    m_slopePpm = 0;
  } else {
    const double dtUs = double(nowUs - m_lastUs);
    const double tau = double(m_tuning.smoothUs);
    // Where level and slope put this arrival; once settled, one far from it counts only
    // as far as the outlier bound.
    const double predicted = 2 * m_once - m_twice + m_slopePpm * dtUs / 1e6;
    double x = compensatedUs;
    if (m_settled)
      x = predicted +
          std::clamp(x - predicted, -double(m_tuning.outlierUs), double(m_tuning.outlierUs));
    const double alpha = 1 - std::exp(-dtUs / tau);
    m_once += alpha * (x - m_once);
    m_twice += alpha * (m_once - m_twice);
    // Each smoothing lags a steady slope by the same time, a little under tau where the
    // arrivals are far apart: their difference is the slope times that lag.
    const double lagUs = alpha > 1e-9 ? dtUs * (1 - alpha) / alpha : tau;
    m_slopePpm = (m_once - m_twice) / lagUs * 1e6;
  }
  ++m_count;
  m_lastUs = nowUs;
  m_levelUs = 2 * m_once - m_twice - m_advancedUs;
}

DriftDecision DriftController::OnArrival(int64_t nowUs, int64_t delayUs, double advancedUs,
                                         int64_t referenceUs) {
  const double dtS = m_count > 0 ? double(nowUs - m_lastUs) / 1e6 : 0;
  m_advancedUs = advancedUs;
  DriftDecision decision;
  if (m_catchingUp) {
    decision.ppm = m_ppm;
    return decision;
  }
  Measure(nowUs, double(delayUs) + advancedUs);
  if (!m_settled) {
    const int64_t settleUs = m_flooding ? m_tuning.floodQuietUs : m_settleUs;
    const int64_t since = m_flooding ? nowUs - m_lastLossUs : nowUs - m_firstUs;
    if (m_count < 2 || since < settleUs) return decision;
    m_settled = true;
    decision.settled = !m_flooding;
    if (m_flooding) {
      m_flooding = false;
      const double excessUs = m_levelUs - double(referenceUs);
      if (m_steering && excessUs > double(m_tuning.catchUpAboveUs)) {
        m_catchingUp = true;
        decision.dropUs = std::llround(excessUs);
        return decision;
      }
    }
  }
  if (m_steering) Steer(nowUs, m_levelUs - double(referenceUs), dtS);
  decision.ppm = m_ppm;
  return decision;
}

void DriftController::Steer(int64_t nowUs, double errorUs, double dtS) {
  const double limit = m_tuning.maxPpm;
  if (!m_engaged) {
    const double band = double(m_tuning.engageBandUs);
    const int side = errorUs > band ? 1 : errorUs < -band ? -1 : 0;
    if (side != m_side) {
      m_side = side;
      m_sideSinceUs = nowUs;
    }
    const int64_t hold = side > 0 ? m_tuning.engageHoldUs : m_tuning.engageHoldBelowUs;
    if (side == 0 || nowUs - m_sideSinceUs < hold) return;
    m_engaged = true;
    // A delay still moving away from the reference is a clock difference, and the speed it
    // moves at is its size: started from it, the correction holds the delay at once instead
    // of after seconds of learning, while a slow clock eats what little is left above the
    // floor.
    const bool away =
        (m_slopePpm > 0) == (side > 0) && std::abs(m_slopePpm) > m_tuning.seedAbovePpm;
    m_learnedPpm = away ? std::clamp(m_slopePpm, -limit, limit) : 0;
  } else {
    const double alpha = 1 - std::exp(-dtS / m_tuning.learnS);
    m_learnedPpm = std::clamp(m_learnedPpm + alpha * (m_slopePpm - m_learnedPpm), -limit, limit);
  }
  m_ppm = std::clamp(errorUs / m_tuning.proportionalS + m_learnedPpm, -limit, limit);
  if (std::abs(errorUs) < double(m_tuning.releaseBandUs) &&
      std::abs(m_learnedPpm) < m_tuning.releaseDriftPpm)
    Release();
}

void DriftController::Release() {
  m_engaged = false;
  m_ppm = 0;
  m_learnedPpm = 0;
  m_side = 0;
}
