// The control law against a queue model: dead band and hold, drift tracking and letting
// go, saturation, and when a backlog is dropped.
#include "audio/output/drift/drift_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int64_t kTargetUs = 25'000;
constexpr int64_t kPeriodUs = 116'100;    // a 10,240-byte block
constexpr int64_t kStepUs = 5'000;        // the server asks this often
constexpr int64_t kDryNoticeUs = 10'000;  // how late the server says that it ran dry

// A queue the controller steers. Its low point moves by (drift - correction) µs a second;
// blocks arrive every period, up to `jitterUs` early or late (a late block meets a lower
// delay), and in between the delay stands above the low point like the real sawtooth.
class Plant {
 public:
  Plant(DriftController& controller, double offsetUs, double drift, int64_t jitterUs = 0)
      : m_controller(controller), m_jitterUs(jitterUs) {
    lowUs = kTargetUs + offsetUs;
    driftPpm = drift;
  }

  void Run(int64_t untilUs) {
    for (; m_nowUs < untilUs; m_nowUs += kStepUs) {
      const double ppm = steer ? m_controller.Ppm() : 0;
      const double drift = m_nowUs < lostUntilUs ? floodPpm : driftPpm;
      lowUs += (drift - ppm) * double(kStepUs) / 1e6;
      if (m_doneDue) m_controller.OnCatchUpDone();
      m_doneDue = false;
      DriftDecision decision;
      if (m_nowUs >= m_nextArrivalUs && m_nowUs < lastArrivalUs) {
        const double late = Jitter();
        decision = m_controller.OnBlockArrived(m_nowUs, std::llround(lowUs - late), kTargetUs);
        m_nextArrivalUs += kPeriodUs;
      } else {
        // Past the last block the queue runs out; once the server has said it ran dry,
        // nothing is measured.
        const double above = double(m_nextArrivalUs - m_nowUs);
        if (lowUs + above < -kDryNoticeUs) continue;
        decision =
            m_controller.OnMeasure(m_nowUs, std::max(std::llround(lowUs + above), 0LL), kTargetUs);
      }
      if (lostUntilUs > m_nowUs && m_nowUs % 100'000 == 0) m_controller.OnBlockLost(m_nowUs);
      maxAbsPpm = std::max(maxAbsPpm, std::fabs(decision.ppm));
      if (firstEngagedUs < 0 && m_controller.Engaged()) firstEngagedUs = m_nowUs;
      if (m_nowUs > 2'000'000) minErrorUs = std::min(minErrorUs, lowUs - kTargetUs);
      if (!drops.empty()) minErrorAfterDropUs = std::min(minErrorAfterDropUs, lowUs - kTargetUs);
      if (decision.dropFrames > 0) {
        drops.push_back({m_nowUs, decision.dropFrames, lowUs - kTargetUs});
        if (applyDrops) {
          lowUs -= double(decision.dropFrames) / DriftController::kFramesPerUs;
          m_doneDue = true;
        }
      }
    }
  }

  double lowUs;
  double driftPpm;
  bool steer = true;
  bool applyDrops = true;
  int64_t lostUntilUs = 0;            // blocks are lost every 100 ms before then
  int64_t lastArrivalUs = INT64_MAX;  // no block comes from then on
  double floodPpm = 0;                // how fast the backlog grows until then
  double maxAbsPpm = 0;
  int64_t firstEngagedUs = -1;
  double minErrorUs = 1e9;
  double minErrorAfterDropUs = 1e9;
  struct Drop {
    int64_t atUs;
    int64_t frames;
    double excessUs;  // of the low point at that moment
  };
  std::vector<Drop> drops;

 private:
  double Jitter() {
    m_seed = m_seed * 1664525u + 1013904223u;
    return (double(m_seed >> 8) / double(1u << 24) * 2 - 1) * double(m_jitterUs);
  }

  DriftController& m_controller;
  int64_t m_jitterUs;
  int64_t m_nowUs = 0;
  int64_t m_nextArrivalUs = 0;
  uint32_t m_seed = 1;
  bool m_doneDue = false;
};

class DeadBand : public testing::TestWithParam<double> {};

TEST_P(DeadBand, JitterNearTheTargetIsLeftAlone) {
  DriftController controller;
  Plant plant(controller, GetParam(), 0, 2'000);
  plant.Run(60'000'000);
  EXPECT_EQ(plant.maxAbsPpm, 0.0);
  EXPECT_FALSE(controller.Engaged());
}

// Offsets of the low point from the target, in µs; a late block lowers what is seen.
INSTANTIATE_TEST_SUITE_P(Offsets, DeadBand, testing::Values(-1'500.0, 0.0, 2'500.0));

struct HoldCase {
  double offsetUs;
  int64_t earliestUs, latestUs;
};

class Hold : public testing::TestWithParam<HoldCase> {};

TEST_P(Hold, EngagesOnlyAfterStayingOutOfTheBand) {
  DriftController controller;
  Plant plant(controller, GetParam().offsetUs, 0);
  plant.steer = false;
  plant.Run(3'000'000);
  EXPECT_GE(plant.firstEngagedUs, GetParam().earliestUs);
  EXPECT_LE(plant.firstEngagedUs, GetParam().latestUs);
}

// Below the target, where the sink gets close to running dry, sooner.
INSTANTIATE_TEST_SUITE_P(AboveAndBelow, Hold,
                         testing::Values(HoldCase{6'000, 1'000'000, 1'500'000},
                                         HoldCase{-6'000, 250'000, 750'000}),
                         [](const auto& info) {
                           return std::string(info.param.offsetUs > 0 ? "above" : "below");
                         });

TEST(DriftController, TracksAConstantDriftThenLetsGo) {
  DriftController controller;
  Plant plant(controller, 0, 3'000, 2'000);
  plant.Run(40'000'000);
  EXPECT_NEAR(plant.lowUs, kTargetUs, 1'500);
  EXPECT_NEAR(controller.DriftPpm(), 3'000, 300);
  EXPECT_TRUE(controller.Engaged());

  // The sender is on time again: the drift is unlearned, and the correction ends at 0.
  plant.driftPpm = 0;
  plant.Run(120'000'000);
  EXPECT_FALSE(controller.Engaged());
  EXPECT_EQ(controller.Ppm(), 0.0);
  EXPECT_NEAR(plant.lowUs, kTargetUs, 3'500);
}

TEST(DriftController, LargeErrorSaturatesWithoutWindingUp) {
  DriftController controller;
  Plant plant(controller, 25'000, 0);
  plant.Run(60'000'000);
  EXPECT_EQ(plant.maxAbsPpm, 5'000.0);
  // Back from 25 ms above (not enough to cut) without falling far below the target on the
  // way.
  EXPECT_GT(plant.minErrorUs, -3'500);
  EXPECT_FALSE(controller.Engaged());
}

// The delay falls fast at a stream's end, until the server holds nothing: no block comes to
// show a bottom of the sawtooth, and nothing is steered for it. Right after an underrun, a
// single window moves the smoothed delay.
TEST(DriftController, TheEndOfAStreamIsNoSlowClock) {
  for (const bool underrunBefore : {false, true}) {
    for (int64_t endUs = 8'000'000; endUs < 8'300'000; endUs += 10'000) {
      SCOPED_TRACE(testing::Message() << (underrunBefore ? "an underrun before" : "none before")
                                      << ", end at " << endUs << " µs");
      DriftController controller;
      Plant plant(controller, 0, 0, 2'000);
      plant.Run(6'000'000);
      if (underrunBefore) controller.Reset();
      plant.lastArrivalUs = endUs;
      plant.Run(9'000'000);
      EXPECT_FALSE(controller.Engaged());
      EXPECT_EQ(plant.maxAbsPpm, 0.0);
    }
  }
}

struct BacklogCase {
  const char* name;
  double offsetUs;
  int64_t lostUntilUs;
  double floodPpm;
  size_t drops;
  int64_t earliestUs;  // of the drop
};

class Backlog : public testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, IsDroppedOnceWhenTooLargeToSteerAndNoFloodIsOn) {
  const BacklogCase& c = GetParam();
  DriftController controller;
  Plant plant(controller, c.offsetUs, 0, 2'000);
  plant.lostUntilUs = c.lostUntilUs;
  plant.floodPpm = c.floodPpm;
  plant.Run(8'000'000);
  ASSERT_EQ(plant.drops.size(), c.drops);
  if (c.drops == 0) return;
  // Sized by what the block it is made in meets: the whole excess, jitter aside.
  EXPECT_NEAR(double(plant.drops[0].frames),
              plant.drops[0].excessUs * DriftController::kFramesPerUs,
              2'000 * DriftController::kFramesPerUs);
  EXPECT_GE(plant.drops[0].atUs, c.earliestUs);
  EXPECT_NEAR(plant.lowUs, kTargetUs, 4'000);
  // What was steered against the backlog does not carry the delay on below the target.
  EXPECT_GT(plant.minErrorAfterDropUs, -3'000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Backlog,
    testing::Values(BacklogCase{"after_two_windows", 120'000, 0, 0, 1, 500'000},
                    BacklogCase{"steered_when_small_enough", 25'000, 0, 0, 0, 0},
                    BacklogCase{"only_once_a_flood_is_over", 120'000, 3'000'000, 0, 1, 3'200'000},
                    // The backlog grows while the flood lasts.
                    BacklogCase{"after_a_flood_that_grew_it", 0, 3'000'000, 40'000, 1, 3'200'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriftController, AsksForADropOnceUntilItIsMade) {
  DriftController controller;
  Plant plant(controller, 120'000, 0);
  plant.applyDrops = false;
  plant.Run(5'000'000);
  EXPECT_EQ(plant.drops.size(), 1u);
  EXPECT_TRUE(controller.CatchingUp());
  // Measuring starts afresh once it is made; the backlog is still there, so once more.
  controller.OnCatchUpDone();
  plant.Run(10'000'000);
  EXPECT_EQ(plant.drops.size(), 2u);
}

TEST(DriftController, WithoutSteeringOnlyMeasures) {
  DriftController controller;
  controller.SetSteering(false);
  Plant plant(controller, 120'000, 0);
  plant.Run(10'000'000);
  EXPECT_EQ(plant.maxAbsPpm, 0.0);
  EXPECT_TRUE(plant.drops.empty());
  EXPECT_NEAR(controller.LowPointUs(), plant.lowUs, 3'000);
}

}  // namespace
