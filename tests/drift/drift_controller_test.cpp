// The control law against a queue model: dead band and hold, drift tracking and letting
// go, saturation, what late blocks do to the measure at every block size, and when a
// backlog is cut.
#include "audio/output/drift/drift_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int64_t kReferenceUs = 25'000;
constexpr int64_t kSecond = 1'000'000;

// Block periods of the datagram sizes senders use, at 44,100 Hz mono: 256 bytes (a small
// board), 1,472 (the largest unfragmented), 10,240 (our own sender).
constexpr int64_t kPeriods[] = {2'902, 16'689, 116'100};

std::string PeriodName(const testing::TestParamInfo<int64_t>& info) {
  return std::to_string(info.param) + "us";
}

// A queue the controller steers: the delay a block meets moves by (drift - correction) µs
// a second, blocks arrive every `periodUs`, up to `jitterUs` late (a late block meets a
// lower delay). The correction moves the delay only while `steer` is set, and the plant
// tells the controller what it really did.
class Plant {
 public:
  Plant(DriftController& controller, int64_t periodUs, double offsetUs, double drift,
        int64_t jitterUs = 0)
      : m_controller(controller), m_periodUs(periodUs), m_jitterUs(jitterUs) {
    delayUs = double(kReferenceUs) + offsetUs;
    driftPpm = drift;
  }

  void Run(int64_t untilUs) {
    for (; m_nowUs < untilUs; m_nowUs += m_periodUs) {
      const double dtS = double(m_periodUs) / 1e6;
      const double applied = steer ? m_controller.Ppm() : 0;
      const double drift = m_nowUs < floodUntilUs ? floodPpm : driftPpm;
      delayUs += (drift - applied) * dtS;
      advancedUs += applied * dtS;
      if (lostUntilUs > m_nowUs && m_nowUs % 100'000 < m_periodUs) {
        m_controller.OnBlockLost(m_nowUs);
        lastLossUs = m_nowUs;
      }
      const double late = lateAtUs >= 0 && m_nowUs >= lateAtUs ? LateOnce() : Jitter();
      const DriftDecision decision =
          m_controller.OnArrival(m_nowUs, std::llround(delayUs - late), advancedUs, kReferenceUs);
      maxAbsPpm = std::max(maxAbsPpm, std::fabs(decision.ppm));
      if (firstEngagedUs < 0 && m_controller.Engaged()) firstEngagedUs = m_nowUs;
      if (m_nowUs > 2 * kSecond) minErrorUs = std::min(minErrorUs, delayUs - kReferenceUs);
      if (decision.dropUs > 0) {
        drops.push_back({m_nowUs, decision.dropUs, delayUs - kReferenceUs});
        delayUs -= double(decision.dropUs);
        m_controller.Reset();
      }
    }
  }

  double delayUs;
  double driftPpm;
  double advancedUs = 0;
  bool steer = true;
  int64_t lostUntilUs = 0;  // blocks are lost every 100 ms before then
  int64_t lastLossUs = -1;
  int64_t floodUntilUs = 0;  // the backlog grows at floodPpm until then
  double floodPpm = 0;
  int64_t lateAtUs = -1;  // the block then (or the next) comes lateUs late, once
  int64_t lateUs = 0;
  double maxAbsPpm = 0;
  int64_t firstEngagedUs = -1;
  double minErrorUs = 1e9;
  struct Drop {
    int64_t atUs;
    int64_t us;
    double excessUs;
  };
  std::vector<Drop> drops;

 private:
  double Jitter() {
    m_seed = m_seed * 1664525u + 1013904223u;
    return double(m_seed >> 8) / double(1u << 24) * double(m_jitterUs);
  }
  // The late block and, where blocks are shorter than the lateness, the ones that were
  // held up behind it and come right after it.
  double LateOnce() {
    const double late = double(lateUs - (m_nowUs - lateAtUs));
    if (late <= 0) {
      lateAtUs = -1;
      return Jitter();
    }
    return late;
  }

  DriftController& m_controller;
  int64_t m_periodUs;
  int64_t m_jitterUs;
  int64_t m_nowUs = 0;
  uint32_t m_seed = 1;
};

class DeadBand : public testing::TestWithParam<int64_t> {};

// Offsets of the delay from the reference within the band, 2 ms of jitter, a minute: the
// correction stays exactly 0, whatever the block size.
TEST_P(DeadBand, JitterNearTheReferenceIsLeftAlone) {
  for (const double offsetUs : {-1'500.0, 0.0, 2'000.0}) {
    SCOPED_TRACE(offsetUs);
    DriftController controller;
    Plant plant(controller, GetParam(), offsetUs, 0, 2'000);
    plant.Run(60 * kSecond);
    EXPECT_EQ(plant.maxAbsPpm, 0.0);
    EXPECT_FALSE(controller.Engaged());
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, DeadBand, testing::ValuesIn(kPeriods), PeriodName);

// A block late by far more than the jitter, early in a stream and later: no clock, and the
// measure hardly moves. Where blocks are short, the blocks held up behind it come in a
// burst right after it, each late by a little less.
class LateBlock : public testing::TestWithParam<int64_t> {};

TEST_P(LateBlock, IsNoClock) {
  for (const int64_t atUs : {kSecond, 20 * kSecond}) {
    SCOPED_TRACE(atUs);
    DriftController controller;
    Plant plant(controller, GetParam(), 0, 0, 1'000);
    plant.lateAtUs = atUs;
    plant.lateUs = 20'000;
    plant.Run(atUs);
    const double before = controller.LevelUs();
    double deepest = before;
    for (int64_t t = atUs; t < atUs + 2 * kSecond; t += GetParam()) {
      plant.Run(t + GetParam());
      deepest = std::min(deepest, controller.LevelUs());
    }
    EXPECT_EQ(plant.maxAbsPpm, 0.0);
    EXPECT_GT(deepest, before - 1'500) << "moved from " << before;
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, LateBlock, testing::ValuesIn(kPeriods), PeriodName);

// The same clock difference reads the same at every block size: the level follows it
// without lag and the slope is its size.
class Clock : public testing::TestWithParam<int64_t> {};

TEST_P(Clock, ReadsTheSameAtEveryBlockSize) {
  for (const double ppm : {-3'000.0, 800.0}) {
    SCOPED_TRACE(ppm);
    DriftController controller;
    controller.SetSteering(false);
    Plant plant(controller, GetParam(), 0, ppm, 2'000);
    plant.Run(10 * kSecond);
    EXPECT_NEAR(controller.SlopePpm(), ppm, 250);
    // Jitter makes blocks late, never early: the level reads half of it low.
    EXPECT_NEAR(controller.LevelUs(), plant.delayUs - 1'000, 600);
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, Clock, testing::ValuesIn(kPeriods), PeriodName);

struct HoldCase {
  double offsetUs;
  int64_t earliestUs, latestUs;  // of engaging, from the stream's start
};

class Hold : public testing::TestWithParam<HoldCase> {};

// A delay that stays out of the band with no clock behind it (the plant does not move)
// engages after the settling and the hold, shorter below.
TEST_P(Hold, EngagesOnlyAfterStayingOutOfTheBand) {
  DriftController controller;
  // Settled where the stream stood, then it moved by the offset.
  Plant plant(controller, 116'100, 0, 0);
  plant.steer = false;
  plant.Run(kSecond);
  plant.delayUs += GetParam().offsetUs;
  plant.Run(4 * kSecond);
  EXPECT_GE(plant.firstEngagedUs, kSecond + GetParam().earliestUs);
  EXPECT_LE(plant.firstEngagedUs, kSecond + GetParam().latestUs);
}

INSTANTIATE_TEST_SUITE_P(AboveAndBelow, Hold,
                         testing::Values(HoldCase{6'000, 1'000'000, 1'600'000},
                                         HoldCase{-6'000, 250'000, 850'000}),
                         [](const auto& info) {
                           return std::string(info.param.offsetUs > 0 ? "above" : "below");
                         });

// A slow clock below the reference is steered after the short hold, started from its own
// slope: the delay stops falling well before the sink could run dry.
TEST(DriftController, ASlowClockBelowIsCaughtBeforeTheFloor) {
  DriftController controller;
  Plant plant(controller, 116'100, 0, -3'000, 500);
  plant.Run(6 * kSecond);
  ASSERT_GE(plant.firstEngagedUs, 0);
  // From the reference to the band's edge at 3 ms a second, and the hold.
  EXPECT_LE(plant.firstEngagedUs, 2'000'000);
  EXPECT_GT(plant.minErrorUs, -6'000);
  EXPECT_NEAR(controller.DriftPpm(), -3'000, 600);
}

TEST(DriftController, TracksAConstantDriftThenLetsGo) {
  DriftController controller;
  Plant plant(controller, 116'100, 0, 3'000, 2'000);
  plant.Run(40 * kSecond);
  EXPECT_NEAR(plant.delayUs, kReferenceUs, 1'500);
  EXPECT_NEAR(controller.DriftPpm(), 3'000, 300);
  EXPECT_TRUE(controller.Engaged());

  // The sender is on time again: the drift is unlearned, and the correction ends at 0.
  plant.driftPpm = 0;
  plant.Run(120 * kSecond);
  EXPECT_FALSE(controller.Engaged());
  EXPECT_EQ(controller.Ppm(), 0.0);
  EXPECT_NEAR(plant.delayUs, kReferenceUs, 3'500);
}

TEST(DriftController, LargeErrorSaturatesWithoutWindingUp) {
  DriftController controller;
  Plant plant(controller, 116'100, 0, 0);
  plant.Run(kSecond);
  plant.delayUs += 25'000;
  plant.Run(60 * kSecond);
  EXPECT_EQ(plant.maxAbsPpm, 5'000.0);
  // Back from 25 ms above without falling far below the reference on the way.
  EXPECT_GT(plant.minErrorUs, -3'500);
  EXPECT_FALSE(controller.Engaged());
}

// What counts is what the correction really did to the audio: a correction asked for that
// never reaches it (a resampler let out before every block) leaves the error where it is,
// and the controller holds its ask there instead of taking its own ask for a clock and
// running to the limit.
TEST(DriftController, ACorrectionThatNeverPlaysDoesNotRunAway) {
  DriftController controller;
  Plant plant(controller, 2'902, 0, 0, 1'000);
  plant.Run(kSecond);
  plant.delayUs -= 6'000;
  plant.steer = false;
  plant.Run(20 * kSecond);
  EXPECT_TRUE(controller.Engaged());
  EXPECT_NEAR(controller.Ppm(), -6'500 / 2.0, 500);
  EXPECT_NEAR(controller.DriftPpm(), 0, 150);
}

struct BacklogCase {
  const char* name;
  int64_t lostUntilUs;
  double floodPpm;
  double offsetUs;  // where the stream stands when the flood ends, over the reference
  size_t cuts;
};

class Backlog : public testing::TestWithParam<BacklogCase> {};

// Only a flood's backlog is cut: once blocks have stopped being lost for a while, by the
// excess it left, once. A delay above the reference with no block lost is a sender's own
// schedule, and is steered, never cut.
TEST_P(Backlog, IsCutOnlyAfterAFloodAndOnce) {
  const BacklogCase& c = GetParam();
  DriftController controller;
  Plant plant(controller, 116'100, 0, 0, 2'000);
  plant.Run(kSecond);
  plant.lostUntilUs = c.lostUntilUs;
  plant.floodUntilUs = c.lostUntilUs;
  plant.floodPpm = c.floodPpm;
  plant.delayUs += c.offsetUs;
  plant.Run(10 * kSecond);
  ASSERT_EQ(plant.drops.size(), c.cuts);
  if (c.cuts == 0) return;
  EXPECT_GE(plant.drops[0].atUs, plant.lastLossUs + DriftTuning{}.floodQuietUs);
  EXPECT_LE(plant.drops[0].atUs, plant.lastLossUs + DriftTuning{}.floodQuietUs + 116'100);
  EXPECT_NEAR(double(plant.drops[0].us), plant.drops[0].excessUs, 2'000);
  EXPECT_NEAR(plant.delayUs, kReferenceUs, 4'000);
}

INSTANTIATE_TEST_SUITE_P(Cases, Backlog,
                         testing::Values(BacklogCase{"flood_leaves_a_backlog", 3'000'000, 40'000, 0,
                                                     1},
                                         BacklogCase{"flood_leaves_little", 3'000'000, 4'000, 0, 0},
                                         BacklogCase{"no_flood", 0, 0, 100'000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriftController, WithoutSteeringOnlyMeasures) {
  DriftController controller;
  controller.SetSteering(false);
  Plant plant(controller, 116'100, 0, 0);
  plant.lostUntilUs = 2 * kSecond;
  plant.floodUntilUs = 2 * kSecond;
  plant.floodPpm = 60'000;
  plant.Run(10 * kSecond);
  EXPECT_EQ(plant.maxAbsPpm, 0.0);
  EXPECT_TRUE(plant.drops.empty());
  EXPECT_NEAR(controller.LevelUs(), plant.delayUs, 1'000);
}

}  // namespace
