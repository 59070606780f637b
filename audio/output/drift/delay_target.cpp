#include "audio/output/drift/delay_target.h"

#include <algorithm>

DelayTarget::DelayTarget(const DelayTargetTuning& tuning) : m_tuning(tuning) {}

void DelayTarget::Start(int64_t nowUs, int64_t floorUs) {
  m_floorUs = std::clamp<int64_t>(floorUs, 0, m_tuning.ceilingUs);
  m_targetUs = std::min(m_floorUs + m_tuning.startAboveFloorUs, m_tuning.ceilingUs);
  m_calmSinceUs = nowUs;
}

void DelayTarget::OnUnderrun(int64_t nowUs, int64_t gapUs) {
  if (gapUs > m_tuning.pauseUs) return;
  const int64_t raise = std::clamp(gapUs, m_tuning.minRaiseUs, m_tuning.maxRaiseUs);
  m_targetUs = std::min(m_targetUs + raise, m_tuning.ceilingUs);
  m_calmSinceUs = nowUs;
}

void DelayTarget::UpdateFloor(int64_t floorUs) {
  m_targetUs =
      std::clamp(m_targetUs + floorUs - m_floorUs, floorUs, std::max(floorUs, m_tuning.ceilingUs));
  m_floorUs = floorUs;
}

void DelayTarget::Advance(int64_t nowUs) {
  // Time that runs backwards (a clock reset) starts a new calm stretch.
  if (nowUs < m_calmSinceUs) m_calmSinceUs = nowUs;
  const int64_t steps = (nowUs - m_calmSinceUs) / m_tuning.calmUs;
  if (steps == 0) return;
  m_calmSinceUs += steps * m_tuning.calmUs;
  m_targetUs = std::max(m_floorUs, m_targetUs - steps * m_tuning.lowerStepUs);
}
