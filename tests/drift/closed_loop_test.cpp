// The whole corrector in a simulated stream (PlaybackSim): senders with clocks of their
// own and arrival jitter, a flood, and the exact mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "playback_sim.h"

namespace {

constexpr int64_t kSecond = 1'000'000;

// Largest distance from the target among blocks that arrived in [fromUs, toUs).
int64_t WorstError(const PlaybackSim& sim, int64_t fromUs, int64_t toUs = INT64_MAX) {
  int64_t worst = 0;
  for (const BlockRecord& b : sim.Blocks())
    if (!b.lost && b.arrivalUs >= fromUs && b.arrivalUs < toUs)
      worst = std::max(worst, std::abs(b.queueUs - b.targetUs));
  return worst;
}

// Test name of a case whose parameter is how late a block comes, in µs.
std::string MsLate(const testing::TestParamInfo<int64_t>& info) {
  return std::to_string(info.param / 1000) + "msLate";
}

size_t LostBlocks(const PlaybackSim& sim) {
  return size_t(std::count_if(sim.Blocks().begin(), sim.Blocks().end(),
                              [](const BlockRecord& b) { return b.lost; }));
}

// Everything played is what was received, in order, byte for byte.
void ExpectPlayedUntouched(const PlaybackSim& sim) {
  const std::vector<int16_t>& played = sim.Played();
  const std::vector<int16_t>& accepted = sim.Accepted();
  ASSERT_LE(played.size(), accepted.size());
  // At most what the two buffers and the server hold is still to be played.
  EXPECT_GT(played.size() + 2 * 5'120 + 2'000, accepted.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), accepted.begin()));
}

struct ClockCase {
  const char* name;
  double senderPpm;
  uint64_t seed;
  int64_t jitterUs = SimConfig{}.jitterUs;
  // The floor as the backend sees it; the stream really runs dry at the sink's latency.
  int64_t serverMinUs = SimConfig{}.serverMinUs;
  int64_t leadErrorUs = 0;
};

class SenderClock : public testing::TestWithParam<ClockCase> {};

TEST_P(SenderClock, QueueSettlesAtTargetWithoutGapsOrLoss) {
  SimConfig config;
  config.senderPpm = GetParam().senderPpm;
  config.seed = GetParam().seed;
  config.jitterUs = GetParam().jitterUs;
  config.serverMinUs = GetParam().serverMinUs;
  config.leadErrorUs = GetParam().leadErrorUs;
  PlaybackSim sim(config);
  sim.Run(60 * kSecond);

  EXPECT_EQ(sim.Underruns(), 0);
  EXPECT_EQ(LostBlocks(sim), 0u);
  EXPECT_LE(WorstError(sim, 20 * kSecond), 5'000);
  // Played slower or faster by no more than 0.5 %, and in the end at the sender's pace.
  const std::vector<double>& speeds = sim.SpeedPerSecond();
  ASSERT_EQ(speeds.size(), 60u);
  for (double speed : speeds) EXPECT_NEAR(speed, 1.0, 0.0051);
  const double late = std::accumulate(speeds.begin() + 30, speeds.end(), 0.0) / 30;
  EXPECT_NEAR(late, 1 + config.senderPpm * 1e-6, 300e-6);
  // Near the floor the end of every block is let out untouched before the next one comes
  // (the look-ahead, and the crossfade back into resampling after it): the correction held
  // while resampling is larger by that share, a tenth.
  EXPECT_NEAR(sim.Corrector().Stats().driftPpm, config.senderPpm,
              std::abs(config.senderPpm) * 0.12);
}

INSTANTIATE_TEST_SUITE_P(
    PlusMinusPointThreePercent, SenderClock,
    testing::Values(ClockCase{"fast", 3'000, 1}, ClockCase{"slow", -3'000, 2},
                    ClockCase{"fast_other_jitter", 3'000, 3},
                    ClockCase{"slow_other_jitter", -3'000, 4},
                    // A server that plays from 2 ms above its sink's latency, blocks on time
                    // to within half a ms: from the start, a slow clock has only a few ms to
                    // fall before the sink runs dry.
                    ClockCase{"slow_near_the_floor", -3'000, 2, 500, 7'000},
                    // The same, with the first block placed at the floor and 2 ms of jitter:
                    // the fall must be seen before the smoothed delay shows it.
                    ClockCase{"slow_placed_at_the_floor", -3'000, 1, 2'000, 7'000, -5'000},
                    // Near the floor, what that share leaves of the 0.5 % the correction may
                    // reach.
                    ClockCase{"slower_near_the_floor", -4'300, 2, 500, 7'000}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow sender near the floor, on a machine that holds the receiver up for a few ms now and
// then, each time at another point of the block period. Where a stall keeps both the next
// block and the let-out of the resampler's look-ahead waiting, the server must still hold
// enough: the look-ahead went to it before the block's end played.
TEST(BusyMachine, StallsRunNothingDry) {
  SimConfig config;
  config.senderPpm = -3'000;
  config.jitterUs = 500;
  config.serverMinUs = 7'000;
  config.stallEveryUs = 1'301'000;  // no multiple of the block period
  config.stallUs = 11'000;
  PlaybackSim sim(config);
  sim.Run(60 * kSecond);

  EXPECT_EQ(sim.Underruns(), 0);
  EXPECT_EQ(LostBlocks(sim), 0u);
  EXPECT_TRUE(sim.EverResampled());
}

// A crystal a few hundred ppm off, over minutes: the delay moves through the dead band,
// is steered back, and is let go again, turn after turn. Each turn stays within the band,
// the way the clock carries it while the hold is waited out, and the jitter: the audio the
// resampler holds while steering neither adds to the delay the listener meets nor is taken
// for a clock difference that carries it past the target. And each turn ends once the delay
// is back: the way back from the band's edge is no clock difference to learn, and learned,
// it would keep the resampler running for tens of seconds at every turn.
struct SmallClockCase {
  double ppm;
  int mostSecondsResampled;  // of 280
};

class SmallClockDifference : public testing::TestWithParam<SmallClockCase> {};

TEST_P(SmallClockDifference, KeepsTheDelayWithinTheDeadBand) {
  SimConfig config;
  config.senderPpm = GetParam().ppm;
  PlaybackSim sim(config);
  sim.Run(280 * kSecond);

  EXPECT_EQ(sim.Underruns(), 0);
  EXPECT_EQ(LostBlocks(sim), 0u);
  const DriftTuning tuning;
  const double heldUs = std::abs(config.senderPpm) * double(tuning.engageHoldUs) / 1e6;
  EXPECT_LE(WorstError(sim, 20 * kSecond),
            tuning.engageBandUs + std::llround(heldUs) + 2 * config.jitterUs);
  const std::vector<double>& speeds = sim.SpeedPerSecond();
  EXPECT_LE(std::count_if(speeds.begin(), speeds.end(), [](double s) { return s != 1.0; }),
            GetParam().mostSecondsResampled);
}

// A clock well under the most the learned drift lets go at (150 ppm) is steered for a few
// seconds a turn, one near twice that mostly still lets go.
INSTANTIATE_TEST_SUITE_P(Ppm, SmallClockDifference,
                         testing::Values(SmallClockCase{-300, 170}, SmallClockCase{-80, 40},
                                         SmallClockCase{80, 40}, SmallClockCase{300, 170}),
                         [](const auto& info) {
                           const int ppm = int(info.param.ppm);
                           return (ppm < 0 ? "slow" : "fast") + std::to_string(std::abs(ppm));
                         });

// A block late by less than the delay held runs nothing dry, and the blocks after it are on
// time again: its one low point is no slow clock, and nothing is steered. Early in a stream
// too, where a slow clock has to be seen from few low points.
struct LateOnceCase {
  int64_t atUs;
  int64_t lateUs;
};

class LateWithoutGap : public testing::TestWithParam<LateOnceCase> {};

TEST_P(LateWithoutGap, IsNotSteered) {
  PlaybackSim sim(SimConfig{});
  sim.LateOnce(GetParam().atUs, GetParam().lateUs);
  sim.Run(60 * kSecond);

  EXPECT_EQ(sim.Underruns(), 0);
  EXPECT_FALSE(sim.EverResampled());
  EXPECT_EQ(sim.MaxAbsPpm(), 0.0);
  ExpectPlayedUntouched(sim);
}

INSTANTIATE_TEST_SUITE_P(
    ClosedLoop, LateWithoutGap,
    testing::Values(LateOnceCase{20 * kSecond, 10'000}, LateOnceCase{20 * kSecond, 19'000},
                    LateOnceCase{kSecond, 7'000}, LateOnceCase{kSecond, 12'000},
                    LateOnceCase{2 * kSecond, 12'000}, LateOnceCase{2 * kSecond, 16'000},
                    LateOnceCase{3 * kSecond, 18'000}),
    [](const auto& info) {
      return std::to_string(info.param.lateUs / 1000) + "msLateAt" +
             std::to_string(info.param.atUs / kSecond) + "s";
    });

// Wherever the lead-in put the stream near the target, a sender on time is left alone, and
// the learned target stays where it started.
class SenderOnTime : public testing::TestWithParam<int64_t> {};

TEST_P(SenderOnTime, IsNeverCorrected) {
  SimConfig config;
  config.leadErrorUs = GetParam();
  PlaybackSim sim(config);
  sim.Run(kSecond);
  const int64_t learned = sim.Corrector().Stats().learnedTargetUs;
  sim.Run(60 * kSecond);

  EXPECT_FALSE(sim.EverResampled());
  EXPECT_EQ(sim.MaxAbsPpm(), 0.0);
  EXPECT_EQ(sim.Underruns(), 0);
  EXPECT_EQ(sim.Corrector().Stats().learnedTargetUs, learned);
  ExpectPlayedUntouched(sim);
}

INSTANTIATE_TEST_SUITE_P(LeadInErrors, SenderOnTime, testing::Values(-4'000, 0, 3'000, 5'000),
                         [](const auto& info) {
                           const int64_t ms = info.param / 1000;
                           return (ms < 0 ? "early" : "late") + std::to_string(ms < 0 ? -ms : ms) +
                                  "ms";
                         });

// Mean delay met by the blocks that arrived in [fromUs, toUs).
int64_t MeanQueue(const PlaybackSim& sim, int64_t fromUs, int64_t toUs) {
  int64_t sum = 0, count = 0;
  for (const BlockRecord& b : sim.Blocks())
    if (!b.lost && b.arrivalUs >= fromUs && b.arrivalUs < toUs) {
      sum += b.queueUs;
      ++count;
    }
  return count ? sum / count : 0;
}

// A sender that wakes up late once makes the sink run dry, and the blocks after the gap
// meet that lateness on top of the target, which goes up by the least raise (a late sender
// may be late again) and stays there for ten minutes. The lateness they carry is steered
// away: held, a lateness the raise already covers would be paid twice. Once ten minutes
// have passed without the sender being late, the target and the delay come back down to
// where they were, without a cut and without another gap. On a server with a short latency
// a block need not be late by much to run the sink dry, and the lateness the blocks after
// it carry is then close to where the lead-in put them: it is steered away all the same.
struct LateCase {
  int64_t lateUs;
  int64_t serverMinUs;
};

class LateWakeUp : public testing::TestWithParam<LateCase> {};

TEST_P(LateWakeUp, DelayHeals) {
  SimConfig config;
  config.serverMinUs = GetParam().serverMinUs;
  PlaybackSim sim(config);
  sim.LateOnce(10 * kSecond, GetParam().lateUs);
  sim.Run(720 * kSecond);

  EXPECT_EQ(sim.Underruns(), 1);
  const int64_t before = MeanQueue(sim, 5 * kSecond, 10 * kSecond);
  const int64_t after = MeanQueue(sim, 10 * kSecond + 200'000, 11 * kSecond);
  const int64_t held = MeanQueue(sim, 590 * kSecond, 600 * kSecond);
  const int64_t settled = MeanQueue(sim, 710 * kSecond, 720 * kSecond);
  const DelayTargetTuning tuning;
  EXPECT_GE(after - before, tuning.minRaiseUs);
  EXPECT_GE(held - before, tuning.minRaiseUs - 1'000) << "the gap is not remembered";
  EXPECT_LE(held - before, tuning.maxRaiseUs + 1'000);
  EXPECT_NEAR(settled, before, 3'000);
  // Dead band, jitter, and the target's steps down going on while steering waits out its
  // hold: no correction starts for less.
  EXPECT_LE(WorstError(sim, 20 * kSecond), 7'500);
  EXPECT_EQ(sim.Corrector().Stats().catchUps, 0u);
}

INSTANTIATE_TEST_SUITE_P(ClosedLoop, LateWakeUp,
                         testing::Values(LateCase{25'000, 15'000}, LateCase{30'000, 15'000},
                                         LateCase{16'000, 7'000}),
                         [](const auto& info) {
                           return std::to_string(info.param.lateUs / 1000) + "msLateMin" +
                                  std::to_string(info.param.serverMinUs / 1000) + "ms";
                         });

// The server's notice of a gap comes only after the late block that ended it was written
// into the dry stream: no lead-in went in front of it, and silence put in front of a later
// block would be a second gap. The target goes up all the same, and the delay is steered up
// to it. Just late enough to run the sink dry, the blocks after it meet little more than
// the old target; far later, they carry the lateness above the raised one.
class NoticeAfterData : public testing::TestWithParam<int64_t> {};

TEST_P(NoticeAfterData, DelayIsSteeredUpToTheRaisedTarget) {
  SimConfig config;
  config.noticeAfterData = true;
  PlaybackSim sim(config);
  sim.Run(5 * kSecond);
  const int64_t before = sim.Corrector().Stats().targetUs;
  sim.LateOnce(10 * kSecond, GetParam());
  sim.Run(120 * kSecond);

  EXPECT_EQ(sim.Underruns(), 1);
  EXPECT_EQ(LostBlocks(sim), 0u);
  EXPECT_GE(sim.Corrector().Stats().targetUs - before, DelayTargetTuning{}.minRaiseUs);
  EXPECT_LE(WorstError(sim, 40 * kSecond), 5'000);
  EXPECT_EQ(sim.Corrector().Stats().catchUps, 0u);
}

INSTANTIATE_TEST_SUITE_P(ClosedLoop, NoticeAfterData, testing::Values(26'000, 40'000, 60'000),
                         MsLate);

// Blocks that keep arriving late hold the target up: the gap they made is not repeated,
// whether the server's notice puts a lead-in in front of the late block or comes only once
// it plays.
class LateBlocksThatRecur : public testing::TestWithParam<bool> {};

TEST_P(LateBlocksThatRecur, HoldTheTargetUp) {
  SimConfig config;
  config.noticeAfterData = GetParam();
  PlaybackSim sim(config);
  for (int64_t at = 10 * kSecond; at < 120 * kSecond; at += 20 * kSecond) {
    sim.LateOnce(at, 30'000);
    sim.Run(at + 20 * kSecond);
  }

  EXPECT_EQ(sim.Underruns(), 1);
  EXPECT_EQ(sim.Corrector().Stats().catchUps, 0u);
}

INSTANTIATE_TEST_SUITE_P(ClosedLoop, LateBlocksThatRecur, testing::Bool(), [](const auto& info) {
  return info.param ? "NoticeAfterData" : "LeadIn";
});

// Floods at ten times real time, each leaving 80-120 ms of backlog behind.
class Flood : public testing::TestWithParam<int64_t> {};

TEST_P(Flood, BacklogIsDroppedOnceAndTheDelayComesBackWithinASecond) {
  PlaybackSim sim(SimConfig{});
  const int64_t floodEnd = 5 * kSecond + GetParam();
  sim.Flood(5 * kSecond, floodEnd, 10);
  sim.Run(floodEnd + 4 * kSecond);

  EXPECT_GT(LostBlocks(sim), 0u);
  // The flood left more than a correction could win back in seconds...
  EXPECT_GT(WorstError(sim, floodEnd, floodEnd + 300'000), 70'000);
  // ...so it was dropped, once, and within a second the delay was back at the target.
  EXPECT_EQ(sim.Corrector().Stats().catchUps, 1u);
  EXPECT_LE(WorstError(sim, floodEnd + kSecond), 10'000);
  EXPECT_EQ(sim.Underruns(), 0);
}

INSTANTIATE_TEST_SUITE_P(TenTimesRealTime, Flood, testing::Values(450'000, 2'000'000, 5'000'000),
                         [](const auto& info) { return std::to_string(info.param / 1000) + "ms"; });

// The senders people use send 128 to 5,120 frames a datagram. At each size: a sender on
// time, with jitter, is never corrected and plays byte for byte, however unevenly it
// started (its second block sooner after the first than a block period);
// a clock 0.3 % fast or slow is followed without a gap or a lost block; a flood's backlog
// is cut once and the delay is back within a second.
class BlockSize : public testing::TestWithParam<size_t> {
 protected:
  // The server takes up to 100 ms ahead, as ours is asked to: what a flood of small blocks
  // leaves behind.
  SimConfig Config() const {
    SimConfig config;
    config.blockFrames = GetParam();
    config.serverBufferUs = 100'000;
    return config;
  }
  int64_t PeriodUs() const { return int64_t(GetParam()) * kSecond / 44'100; }
};

TEST_P(BlockSize, ASenderOnTimeIsNeverCorrectedHoweverItStarts) {
  for (const double firstLate : {0.0, 0.4, 0.9}) {
    SCOPED_TRACE(firstLate);
    SimConfig config = Config();
    config.firstLateUs = std::llround(firstLate * double(PeriodUs()));
    PlaybackSim sim(config);
    sim.Run(60 * kSecond);
    EXPECT_FALSE(sim.EverResampled());
    EXPECT_EQ(sim.Underruns(), 0);
    EXPECT_EQ(sim.Corrector().Stats().catchUps, 0u);
    ExpectPlayedUntouched(sim);
  }
}

TEST_P(BlockSize, AClockThreeTenthsOfAPercentOffIsFollowed) {
  for (const double ppm : {3'000.0, -3'000.0}) {
    SCOPED_TRACE(ppm);
    SimConfig config = Config();
    config.senderPpm = ppm;
    PlaybackSim sim(config);
    sim.Run(60 * kSecond);
    EXPECT_EQ(sim.Underruns(), 0);
    EXPECT_EQ(LostBlocks(sim), 0u);
    EXPECT_LE(WorstError(sim, 20 * kSecond), 5'000);
    EXPECT_NEAR(sim.Corrector().Stats().driftPpm, ppm, 300);
  }
}

TEST_P(BlockSize, AFloodsBacklogIsCutOnce) {
  PlaybackSim sim(Config());
  const int64_t floodEnd = 7 * kSecond;
  sim.Flood(5 * kSecond, floodEnd, 10);
  sim.Run(floodEnd + 4 * kSecond);
  EXPECT_GT(LostBlocks(sim), 0u);
  EXPECT_EQ(sim.Corrector().Stats().catchUps, 1u);
  EXPECT_LE(WorstError(sim, floodEnd + kSecond), 10'000);
  EXPECT_EQ(sim.Underruns(), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, BlockSize, testing::Values(128, 256, 736, 1'024, 5'120));

TEST(ClosedLoop, ExactModePassesEveryByteAndStillLearnsTheTarget) {
  SimConfig config;
  config.senderPpm = -3'000;
  config.enabled = false;
  PlaybackSim sim(config);
  const int64_t startTarget = sim.Corrector().Stats().targetUs;
  sim.Run(30 * kSecond);

  EXPECT_FALSE(sim.EverResampled());
  EXPECT_EQ(sim.Corrector().Stats().catchUps, 0u);
  ExpectPlayedUntouched(sim);
  // Nothing steers, so the slow sender lets the sink run dry; each gap raises the target.
  EXPECT_GT(sim.Underruns(), 0);
  EXPECT_GT(sim.Corrector().Stats().targetUs, startTarget);
  EXPECT_GT(sim.Corrector().Stats().delayUs, 0);
}

}  // namespace
