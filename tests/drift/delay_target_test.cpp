// The learned target: start, raises after gaps, slow descent while calm, bounds.
#include "audio/output/drift/delay_target.h"

#include <gtest/gtest.h>

namespace {

struct Step {
  enum Kind { kAdvance, kUnderrun, kFloor } kind;
  int64_t atMs;
  int64_t gapMs;     // underruns: the gap; floor changes: the new floor
  int64_t targetMs;  // expected afterwards
};

struct Script {
  const char* name;
  int64_t floorMs;
  std::vector<Step> steps;
};

class DelayTargetScript : public testing::TestWithParam<Script> {};

TEST_P(DelayTargetScript, FollowsUnderrunsAndCalm) {
  const Script& script = GetParam();
  DelayTargetTuning tuning;
  tuning.startAboveFloorUs = 5'000;  // the scripts count from there
  DelayTarget target(tuning);
  target.Start(0, script.floorMs * 1000);
  for (const Step& step : script.steps) {
    if (step.kind == Step::kAdvance)
      target.Advance(step.atMs * 1000);
    else if (step.kind == Step::kFloor)
      target.UpdateFloor(step.gapMs * 1000);
    else
      target.OnUnderrun(step.atMs * 1000, step.gapMs * 1000);
    EXPECT_EQ(target.TargetUs(), step.targetMs * 1000) << "at " << step.atMs << " ms";
  }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Scripts, DelayTargetScript,
    testing::Values(Script{"starts_above_the_floor_and_waits_for_calm",
                           20,
                           {{S::kAdvance, 0, 0, 25},
                            {S::kAdvance, 9'999, 0, 25},
                            {S::kAdvance, 10'000, 0, 24},
                            {S::kAdvance, 19'999, 0, 24},
                            {S::kAdvance, 20'000, 0, 23}}},
                    Script{
                        "raised_by_the_gap_within_bounds",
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
                            {S::kAdvance, 10'000, 0, 24}}},
                    Script{"an_underrun_restarts_the_calm_stretch",
                           20,
                           {{S::kUnderrun, 8'000, 5, 45},
                            {S::kAdvance, 17'999, 0, 45},
                            {S::kAdvance, 18'000, 0, 44}}},
                    Script{"long_calm_ends_at_the_floor",
                           20,
                           {{S::kAdvance, 45'000, 0, 21}, {S::kAdvance, 600'000, 0, 20}}},
                    Script{"never_above_the_ceiling",
                           140,
                           {{S::kUnderrun, 1'000, 20, 150}, {S::kUnderrun, 2'000, 20, 150}}},
                    Script{"a_clock_going_back_starts_calm_again",
                           20,
                           {{S::kUnderrun, 8'000, 5, 45},
                            {S::kAdvance, 5'000, 0, 45},
                            {S::kAdvance, 14'999, 0, 45},
                            {S::kAdvance, 15'000, 0, 44}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
