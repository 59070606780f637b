// The audio path allocates nothing: the corrector through every mode it has, counted at
// the allocator itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc_counter.h"
#include "audio/output/drift/drift_corrector.h"
#include "signal.h"

namespace {

TEST(NoAllocation, CounterSeesAnAllocation) {
  if (!alloc_counter::Available()) GTEST_SKIP() << "a sanitizer owns the allocator";
  void* (*volatile allocate)(size_t) = std::malloc;
  alloc_counter::Start();
  void* block = allocate(64);
  const long counted = alloc_counter::Stop();
  std::free(block);
  EXPECT_EQ(counted, 1);
}

TEST(NoAllocation, CorrectorAllocatesNothingOnceMade) {
  if (!alloc_counter::Available()) GTEST_SKIP() << "a sanitizer owns the allocator";
  DriftCorrector corrector;
  const std::vector<int16_t> block = Tone(440, 5'120);
  int16_t out[2'048];
  int64_t nowUs = 0;
  bool resampled = false;
  // Plays blocks for `ms`, measuring `aboveUs` over the target: every 5 ms a request of
  // 220 frames, a block arriving every 116 ms.
  auto play = [&](int ms, int64_t aboveUs) {
    size_t offset = 0;
    for (int step = 0; step < ms / 5; ++step, nowUs += 5'000) {
      const int64_t delayUs = corrector.Stats().targetUs + aboveUs;
      if (step % 23 == 0) {
        corrector.OnBlockArrived(nowUs, delayUs);
        offset = 0;
      }
      const DriftCorrector::Result r =
          corrector.Process(block.data() + offset, block.size() - offset, offset == 0, out, 220);
      offset += r.consumed;
      resampled = resampled || corrector.Stats().resampling;
    }
  };

  corrector.Start(0, 15'000);
  alloc_counter::Start();
  play(2'000, 0);       // bypass
  play(4'000, 10'000);  // engages and resamples
  corrector.OnUnderrun(nowUs, 20'000);
  play(2'000, 0);                // back to bypass
  play(4'000, -8'000);           // engages the other way: slower
  corrector.OnBlockLost(nowUs);  // a flood, which leaves a backlog, cut with fades
  play(3'000, 120'000);
  corrector.SetEnabled(false);
  play(1'000, 10'000);
  const long counted = alloc_counter::Stop();

  EXPECT_EQ(counted, 0);
  EXPECT_TRUE(resampled);
  EXPECT_GE(corrector.Stats().catchUps, 1u);
}

}  // namespace
