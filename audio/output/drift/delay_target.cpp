/*
 * Raises a target delay after each short gap and lowers it in small steps once playback has been
 * calm. Low points are stored as dips below the target, in a ring of time stretches, and the
 * deepest recent one can veto a step down. Start comes first: it sets the floor and empties the
 * ring.
 */
#include "audio/output/drift/delay_target.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

constexpr int64_t kNoStretch = std::numeric_limits<int64_t>::min();

}  // namespace

DelayTarget::DelayTarget(const DelayTargetTuning& tuning) : m_tuning(tuning) {}

int64_t DelayTarget::HomeUs() const {
  return std::min(m_floorUs + m_tuning.startAboveFloorUs, std::max(m_floorUs, m_tuning.ceilingUs));
}

void DelayTarget::Start(int64_t nowUs, int64_t floorUs) {
  m_floorUs = std::clamp<int64_t>(floorUs, 0, m_tuning.ceilingUs);
  m_targetUs = HomeUs();
  m_nextStepUs = nowUs + m_tuning.calmUs;
  std::fill(std::begin(m_dipStretch), std::end(m_dipStretch), kNoStretch);
}

bool DelayTarget::OnUnderrun(int64_t nowUs, int64_t gapUs) {
  if (gapUs > m_tuning.pauseUs) return false;
  const int64_t raise = std::clamp(gapUs, m_tuning.minRaiseUs, m_tuning.maxRaiseUs);
  m_targetUs = std::min(m_targetUs + raise, m_tuning.ceilingUs);
  m_nextStepUs = nowUs + m_tuning.calmUs;
  return true;
}

void DelayTarget::UpdateFloor(int64_t floorUs) {
  // The shift needs the old floor, so that is replaced last; a floor above the ceiling wins over
  // it.
  m_targetUs =
      std::clamp(m_targetUs + floorUs - m_floorUs, floorUs, std::max(floorUs, m_tuning.ceilingUs));
  m_floorUs = floorUs;
}

void DelayTarget::NoteLowPoint(int64_t nowUs, int64_t lowUs) { NoteDip(nowUs, m_targetUs - lowUs); }

void DelayTarget::NoteDip(int64_t nowUs, int64_t dipUs) {
  const int64_t stretch = nowUs / (m_tuning.dipMemoryUs / kDipSlots);
  // The second modulo keeps the index in range for negative times: stretch -1 goes to slot 11.
  const int slot = static_cast<int>((stretch % kDipSlots + kDipSlots) % kDipSlots);
  if (m_dipStretch[slot] != stretch) {
    m_dipStretch[slot] = stretch;
    m_dipUs[slot] = 0;
  }
  m_dipUs[slot] = std::max(m_dipUs[slot], dipUs);
}

int64_t DelayTarget::DeepestDipUs(int64_t nowUs) const {
  const int64_t stretch = nowUs / (m_tuning.dipMemoryUs / kDipSlots);
  int64_t deepest = 0;
  for (int i = 0; i < kDipSlots; ++i) {
    if (m_dipStretch[i] > stretch - kDipSlots && m_dipStretch[i] <= stretch)
      deepest = std::max(deepest, m_dipUs[i]);
  }
  return deepest;
}

void DelayTarget::Advance(int64_t nowUs) {
  if (nowUs < m_nextStepUs) return;
  // Set before the checks, so a refused step also waits a full interval.
  m_nextStepUs = nowUs + m_tuning.stepEveryUs;
  const int64_t lower = m_targetUs - m_tuning.lowerStepUs;
  if (lower < HomeUs()) return;
  // With floor 20,000 and target 50,000, the step to 49,000 needs a deepest dip of at most 27,000.
  if (lower - DeepestDipUs(nowUs) < m_floorUs + m_tuning.dipMarginUs) return;
  m_targetUs = lower;
}
