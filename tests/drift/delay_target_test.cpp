// The learned target: start, raises after gaps, descent while calm as far as late blocks
// allow, bounds.
#include "audio/output/drift/delay_target.h"

#include <gtest/gtest.h>

namespace {

struct Step {
  enum Kind { kAdvance, kUnderrun, kFloor, kLow } kind;
  int64_t atMs;
  int64_t valueMs;   // underruns: the gap; floor changes: the new floor; low points: the low
  int64_t targetMs;  // expected afterwards
};

struct Script {
  const char* name;
  int64_t floorMs;
  std::vector<Step> steps;
};

class DelayTargetScript : public testing::TestWithParam<Script> {};

TEST_P(DelayTargetScript, FollowsUnderrunsCalmAndLateBlocks) {
  const Script& script = GetParam();
  DelayTargetTuning tuning;
  tuning.startAboveFloorUs = 5'000;  // the scripts count from there
  tuning.stepEveryUs = 1'000'000;
  DelayTarget target(tuning);
  target.Start(0, script.floorMs * 1000);
  int64_t nowMs = 0;
  for (const Step& step : script.steps) {
    if (step.kind == Step::kAdvance) {
      // Time passes as the backend lets it: a call every 100 ms.
      for (; nowMs + 100 < step.atMs; nowMs += 100) target.Advance(nowMs * 1000);
      target.Advance(step.atMs * 1000);
    } else if (step.kind == Step::kFloor) {
      target.UpdateFloor(step.valueMs * 1000);
    } else if (step.kind == Step::kLow) {
      target.NoteLowPoint(step.atMs * 1000, step.valueMs * 1000);
    } else {
      target.OnUnderrun(step.atMs * 1000, step.valueMs * 1000);
    }
    nowMs = step.atMs;
    EXPECT_EQ(target.TargetUs(), step.targetMs * 1000) << "at " << step.atMs << " ms";
  }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Scripts, DelayTargetScript,
    testing::Values(
        Script{"starts_above_the_floor_and_stays_there",
               20,
               {{S::kAdvance, 0, 0, 25}, {S::kAdvance, 600'000, 0, 25}}},
        Script{"raised_by_the_gap_within_bounds",
               20,
               {{S::kUnderrun, 1'000, 7, 45},
                {S::kUnderrun, 2'000, 0, 65},  // a gap too short to measure still counts
                {S::kUnderrun, 3'000, 25, 90},
                {S::kUnderrun, 4'000, 80, 120}}},  // one long gap raises by 30 ms at most
        Script{"follows_the_floor_keeping_its_distance",
               140,  // a sink still asleep at first
               {{S::kAdvance, 0, 0, 145},
                {S::kFloor, 1'000, 6, 11},
                {S::kUnderrun, 2'000, 9, 31},
                {S::kFloor, 3'000, 8, 33},
                {S::kFloor, 4'000, 200, 200}}},  // above the ceiling: the floor wins
        Script{"a_pause_is_not_lateness",
               20,
               {{S::kUnderrun, 1'000, 101, 25},
                {S::kUnderrun, 2'000, 3'000, 25},
                {S::kAdvance, 30'000, 0, 25}}},
        Script{"comes_down_a_step_a_second_ten_minutes_after_a_gap_to_where_it_started",
               20,
               {{S::kUnderrun, 8'000, 5, 45},
                {S::kAdvance, 607'999, 0, 45},
                {S::kAdvance, 608'000, 0, 44},
                {S::kAdvance, 608'900, 0, 44},
                {S::kAdvance, 609'000, 0, 43},
                {S::kAdvance, 1'200'000, 0, 25}}},
        Script{"a_gap_while_coming_down_holds_it_up_again",
               20,
               {{S::kUnderrun, 8'000, 5, 45},
                {S::kAdvance, 614'000, 0, 38},
                {S::kUnderrun, 614'500, 5, 58},
                {S::kAdvance, 1'214'499, 0, 58},
                {S::kAdvance, 1'214'500, 0, 57}}},
        Script{"a_late_block_holds_it_up_for_a_minute",
               20,
               {{S::kUnderrun, 1'000, 20, 45},
                {S::kLow, 600'000, 20, 45},  // 25 ms below: 19 ms would be below the floor
                {S::kAdvance, 659'999, 0, 45},
                {S::kAdvance, 660'000, 0, 44}}},
        Script{"a_shallow_dip_lets_it_come_down_partway",
               20,
               {{S::kUnderrun, 1'000, 20, 45},
                {S::kAdvance, 601'000, 0, 44},
                {S::kLow, 601'000, 34, 44},  // 10 ms below: 32 - 10 leaves 2 ms
                {S::kAdvance, 640'000, 0, 32},
                {S::kAdvance, 800'000, 0, 25}}},  // forgotten after a minute
        Script{"never_above_the_ceiling",
               140,
               {{S::kUnderrun, 1'000, 20, 150}, {S::kUnderrun, 2'000, 20, 150}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
