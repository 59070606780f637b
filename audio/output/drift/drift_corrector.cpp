#include "audio/output/drift/drift_corrector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

DriftCorrector::DriftCorrector(const DriftTuning& drift, const DelayTargetTuning& target)
    : m_target(target), m_controller(drift) {}

// Engaging the resampler takes its look-ahead out of the server's part at once: the floor
// keeps room for it.
int64_t DriftCorrector::FloorFor(int64_t serverMinUs) const { return serverMinUs + LookaheadUs(); }

int64_t DriftCorrector::LookaheadUs() const {
  return std::llround(double(m_resampler.LookaheadFrames()) / DriftController::kFramesPerUs);
}

void DriftCorrector::Start(int64_t nowUs, int64_t serverMinUs) {
  m_target.Start(nowUs, FloorFor(serverMinUs));
  m_referenceUs = m_target.TargetUs();
  m_settling = true;
  m_lateLeadIn = false;
  m_controller.Reset();
  m_resampler.Reset();
  CancelDrop();
  Publish();
}

void DriftCorrector::UpdateServerMin(int64_t serverMinUs) {
  // The reference was measured with the old estimate of the sink's latency in it: it moves
  // by as much as the measure will.
  const int64_t before = m_target.FloorUs();
  m_target.UpdateFloor(FloorFor(serverMinUs));
  m_referenceUs = std::max(m_referenceUs + m_target.FloorUs() - before, m_target.FloorUs());
  Publish();
}

void DriftCorrector::OnMeasure(int64_t nowUs, int64_t delayUs) { Measure(nowUs, delayUs, false); }

void DriftCorrector::OnBlockArrived(int64_t nowUs, int64_t delayUs) {
  Measure(nowUs, delayUs, true);
}

void DriftCorrector::Measure(int64_t nowUs, int64_t delayUs, bool arrival) {
  const bool steer = m_enabled.load(kRelaxed) && !m_resampler.Error();
  if (steer != m_steering) {
    m_steering = steer;
    m_controller.SetSteering(steer);
    CancelDrop();
  }
  // The delay held comes down with the learned target, step by step.
  const int64_t learned = m_target.TargetUs();
  m_target.Advance(nowUs);
  if (m_settling)
    m_referenceUs = m_target.TargetUs();
  else if (m_target.TargetUs() < learned)
    m_referenceUs = std::max(m_referenceUs + m_target.TargetUs() - learned, m_target.FloorUs());
  // What the resampler holds is ahead of the listener too. Left out, engaging would show its
  // look-ahead as a fall of the delay, to be steered back up and learned as drift, and the
  // listener would hear the delay rise by it while steering and fall back after.
  delayUs += std::llround(m_resampler.HeldFrames() / DriftController::kFramesPerUs);
  // Steering, the server holds that much less: on a stream held near the floor, the delay is
  // then held higher, so that what the server holds stays at the floor at least.
  m_controller.SetRoomWhileSteering(
      std::max<int64_t>(m_target.FloorUs() + LookaheadUs() - m_referenceUs, 0));
  const DriftDecision decision = arrival
                                     ? m_controller.OnBlockArrived(nowUs, delayUs, m_referenceUs)
                                     : m_controller.OnMeasure(nowUs, delayUs, m_referenceUs);
  // How deep the delay dips below what is held, as the target sees it.
  if (decision.windowLowUs >= 0 && !m_settling)
    m_target.NoteLowPoint(nowUs, decision.windowLowUs + m_target.TargetUs() - m_referenceUs);
  if (m_settling && m_controller.LowPointUs() >= 0) Adopt(std::llround(m_controller.LowPointUs()));
  if (decision.dropFrames > 0) m_dropPending = decision.dropFrames;
  m_resampler.SetRatio(decision.ppm == 0 ? 1.0 : 1 + decision.ppm * 1e-6);
  Publish();
}

void DriftCorrector::OnPlaced(int64_t placedUs) {
  if (!m_lateLeadIn) return;
  m_lateLeadIn = false;
  Adopt(placedUs);
  Publish();
}

void DriftCorrector::Adopt(int64_t placedUs) {
  m_settling = false;
  if (std::abs(placedUs - m_target.TargetUs()) <= kAdoptWithinUs)
    m_referenceUs = std::max(placedUs, m_target.FloorUs());
  else
    m_referenceUs = m_target.TargetUs();
}

int64_t DriftCorrector::OnUnderrun(int64_t nowUs, int64_t gapUs) {
  const int64_t before = m_target.TargetUs();
  m_lateLeadIn = m_target.OnUnderrun(nowUs, gapUs);
  m_referenceUs = m_target.TargetUs();
  m_settling = true;
  m_controller.Reset();
  m_resampler.SetRatio(1.0);
  CancelDrop();
  m_statUnderruns.fetch_add(1, kRelaxed);
  Publish();
  return std::max<int64_t>(m_target.TargetUs() - before, 0);
}

void DriftCorrector::OnUnderrunWhilePlaying(int64_t nowUs) {
  OnUnderrun(nowUs, 0);  // publishes: neither flag below shows in the stats
  m_lateLeadIn = false;
  m_settling = false;
}

DriftCorrector::Result DriftCorrector::Process(const int16_t* in, size_t inFrames, bool blockStart,
                                               int16_t* out, size_t outFrames) {
  if (blockStart && m_dropPending > 0) {
    m_dropper.Start(size_t(m_dropPending));
    m_dropPending = 0;
    m_dropping = true;
  }
  Result r;
  for (;;) {
    const VariableResampler::Result step = m_resampler.Process(
        in + r.consumed, inFrames - r.consumed, out + r.produced, outFrames - r.produced);
    r.consumed += step.consumed;
    const size_t kept =
        m_dropper.IsActive() ? m_dropper.Apply(out + r.produced, step.produced) : step.produced;
    r.produced += kept;
    if (m_dropping && !m_dropper.IsActive()) {
      m_dropping = false;
      m_controller.OnCatchUpDone();
      m_statCatchUps.fetch_add(1, kRelaxed);
    }
    // Another round only when the cut swallowed output that the caller has room for.
    if (kept == step.produced || (step.consumed == 0 && step.produced == 0)) break;
  }
  m_statResampling.store(!m_resampler.IsBypassed(), kRelaxed);
  return r;
}

void DriftCorrector::CancelDrop() {
  m_dropPending = 0;
  if (m_dropping) m_dropper.Cancel();  // fades back in from where it got to
  m_dropping = false;
}

void DriftCorrector::Publish() {
  m_statDelayUs.store(std::llround(m_controller.LowPointUs()), kRelaxed);
  m_statTargetUs.store(m_referenceUs + m_controller.RoomInForce(), kRelaxed);
  m_statLearnedUs.store(m_target.TargetUs(), kRelaxed);
  m_statPpm.store(m_controller.Ppm(), kRelaxed);
  m_statDriftPpm.store(m_controller.DriftPpm(), kRelaxed);
}

DriftStats DriftCorrector::Stats() const {
  DriftStats s;
  s.delayUs = m_statDelayUs.load(kRelaxed);
  s.targetUs = m_statTargetUs.load(kRelaxed);
  s.learnedTargetUs = m_statLearnedUs.load(kRelaxed);
  s.ppm = m_statPpm.load(kRelaxed);
  s.driftPpm = m_statDriftPpm.load(kRelaxed);
  s.catchUps = m_statCatchUps.load(kRelaxed);
  s.underruns = m_statUnderruns.load(kRelaxed);
  s.resampling = m_statResampling.load(kRelaxed);
  s.enabled = m_enabled.load(kRelaxed);
  return s;
}
