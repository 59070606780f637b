#include "audio/output/drift/drift_corrector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// 5 ms of fade either side of a cut.
size_t FadeFrames(int rate) { return size_t(std::max(rate / 200, 1)); }

}  // namespace

DriftCorrector::DriftCorrector(int rate, int channels, const DriftTuning& drift,
                               const DelayTargetTuning& target)
    : m_rate(std::max(rate, 1)),
      m_channels(std::clamp(channels, 1, 8)),
      m_target(target),
      m_controller(drift),
      m_resampler(m_channels),
      m_dropper(FadeFrames(m_rate), m_channels) {}

int64_t DriftCorrector::FramesToUs(double frames) const {
  return std::llround(frames * 1e6 / double(m_rate));
}

int64_t DriftCorrector::HeldUs() const { return FramesToUs(m_resampler.HeldFrames()); }

// While resampling, its look-ahead is out of the server's part: the floor keeps room for it.
int64_t DriftCorrector::FloorFor(int64_t serverMinUs) const {
  return serverMinUs + FramesToUs(double(m_resampler.LookaheadFrames()));
}

void DriftCorrector::Start(int64_t nowUs, int64_t serverMinUs) {
  m_target.Start(nowUs, FloorFor(serverMinUs));
  m_resampler.Reset();
  Break(Adopt::kAny);
}

void DriftCorrector::Break(Adopt adopt) {
  m_referenceUs = m_target.TargetUs();
  m_adopt = adopt;
  m_controller.Reset();
  m_resampler.SetRatio(1.0);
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

void DriftCorrector::OnBlockArrived(int64_t nowUs, int64_t delayUs) {
  const bool steer = m_enabled.load(kRelaxed);
  if (steer != m_steering) {
    m_steering = steer;
    m_controller.SetSteering(steer);
    CancelDrop();
  }
  // The delay held comes down with the learned target, step by step.
  const int64_t learned = m_target.TargetUs();
  m_target.Advance(nowUs);
  if (m_target.TargetUs() < learned)
    m_referenceUs = std::max(m_referenceUs + m_target.TargetUs() - learned, m_target.FloorUs());
  // What the resampler holds is ahead of the listener too.
  delayUs += HeldUs();
  const double advancedUs = m_resampler.AdvancedFrames() * 1e6 / double(m_rate);
  const DriftDecision decision = m_controller.OnArrival(nowUs, delayUs, advancedUs, m_referenceUs);
  if (decision.settled) Settle();
  // How deep a block dips below the delay held, as the target sees it.
  if (m_controller.Settled())
    m_target.NoteLowPoint(nowUs, delayUs + m_target.TargetUs() - m_referenceUs);
  if (decision.dropUs > 0) m_dropPending = std::llround(double(decision.dropUs) * m_rate / 1e6);
  m_resampler.SetRatio(decision.ppm == 0 ? 1.0 : 1 + decision.ppm * 1e-6);
  Publish();
}

void DriftCorrector::Settle() {
  const int64_t target = m_target.TargetUs();
  const int64_t level = std::llround(m_controller.LevelUs());
  const int64_t lowest = std::max(target - kAdoptBelowUs, m_target.FloorUs());
  switch (m_adopt) {
    case Adopt::kNone:
      break;
    case Adopt::kAny:
      m_referenceUs = std::max(level, lowest);
      break;
    case Adopt::kUpToTarget:
      m_referenceUs = std::clamp(level, std::min(lowest, target), target);
      break;
  }
  m_adopt = Adopt::kNone;
}

int64_t DriftCorrector::OnUnderrun(int64_t nowUs, int64_t gapUs) {
  const int64_t before = m_target.TargetUs();
  const bool raised = m_target.OnUnderrun(nowUs, gapUs);
  // A pause starts the sender's schedule afresh, as a stream's start does.
  Break(raised ? Adopt::kUpToTarget : Adopt::kAny);
  m_statUnderruns.fetch_add(1, kRelaxed);
  Publish();
  return std::max<int64_t>(m_target.TargetUs() - before, 0);
}

void DriftCorrector::OnUnderrunWhilePlaying(int64_t nowUs) {
  m_target.OnUnderrun(nowUs, 0);
  Break(Adopt::kNone);
  m_statUnderruns.fetch_add(1, kRelaxed);
  Publish();
}

DriftCorrector::Result DriftCorrector::Process(const int16_t* in, size_t inFrames, bool blockStart,
                                               int16_t* out, size_t outFrames) {
  if (blockStart && m_dropPending > 0) {
    m_dropper.Start(size_t(m_dropPending));
    m_dropPending = 0;
    m_dropping = true;
  }
  const size_t c = size_t(m_channels);
  Result r;
  for (;;) {
    const VariableResampler::Result step = m_resampler.Process(
        in + r.consumed * c, inFrames - r.consumed, out + r.produced * c, outFrames - r.produced);
    r.consumed += step.consumed;
    const size_t kept =
        m_dropper.IsActive() ? m_dropper.Apply(out + r.produced * c, step.produced) : step.produced;
    r.produced += kept;
    if (m_dropping && !m_dropper.IsActive()) {
      // The cut is a break: the stream stands where the cut put it.
      m_dropping = false;
      m_controller.Reset();
      m_adopt = Adopt::kNone;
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
  m_statDelayUs.store(std::llround(m_controller.LevelUs()), kRelaxed);
  m_statTargetUs.store(m_referenceUs, kRelaxed);
  m_statLearnedUs.store(m_target.TargetUs(), kRelaxed);
  m_statPpm.store(m_controller.Ppm(), kRelaxed);
  m_statDriftPpm.store(m_controller.Engaged() ? m_controller.DriftPpm() : m_controller.SlopePpm(),
                       kRelaxed);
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
