// The cut that drops a backlog: exactly N frames go, with fades that do not click.
#include "audio/output/drift/frame_dropper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "signal.h"

namespace {

constexpr size_t kFade = 220;

// Passes `input` through the dropper in chunks of `chunk`, starting a cut of `frames` after
// `before` frames.
std::vector<int16_t> Cut(const std::vector<int16_t>& input, size_t before, size_t frames,
                         size_t chunk) {
  FrameDropper dropper(kFade);
  std::vector<int16_t> out;
  std::vector<int16_t> buffer;
  for (size_t at = 0; at < input.size();) {
    if (at == before) dropper.Start(frames);
    const size_t n = std::min({chunk, input.size() - at, at < before ? before - at : SIZE_MAX});
    buffer.assign(input.begin() + ptrdiff_t(at), input.begin() + ptrdiff_t(at + n));
    const size_t kept = dropper.Apply(buffer.data(), n);
    out.insert(out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(kept));
    at += n;
  }
  return out;
}

struct CutCase {
  size_t frames;
  size_t chunk;
};

class CutLength : public testing::TestWithParam<CutCase> {};

TEST_P(CutLength, DropsExactlyTheFramesAskedFor) {
  const auto [frames, chunk] = GetParam();
  const std::vector<int16_t> input = Noise(30'000, 3);
  const size_t before = 1'000;
  const std::vector<int16_t> out = Cut(input, before, frames, chunk);

  ASSERT_EQ(out.size(), input.size() - frames);
  // Untouched before the fade out and after the fade in, the latter shifted by the cut.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + before, input.begin()));
  const size_t after = before + 2 * kFade;
  EXPECT_TRUE(std::equal(out.begin() + after, out.end(), input.begin() + after + frames));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CutLength,
                         testing::Values(CutCase{1, 4096}, CutCase{5'292, 1}, CutCase{5'292, 441},
                                         CutCase{5'292, 5'120}, CutCase{20'000, 333}),
                         [](const auto& info) {
                           return "cut" + std::to_string(info.param.frames) + "_in" +
                                  std::to_string(info.param.chunk);
                         });

TEST(FrameDropper, CutDoesNotClick) {
  const std::vector<int16_t> tone = Tone(1000, 20'000);
  const size_t before = 5'000;
  const std::vector<int16_t> out = Cut(tone, before, 3'001, 256);
  EXPECT_LE(MaxStep(out), ToneStep(1000) * 1.06 + 2);
  // At the cut itself the sound has faded to almost nothing.
  const auto cut = out.begin() + before + kFade;
  const auto loudest = std::max_element(
      cut - 5, cut + 5, [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); });
  EXPECT_LT(std::abs(*loudest), 12'000 / 100);
}

TEST(FrameDropper, CancelFadesBackInAndKeepsTheRest) {
  const std::vector<int16_t> tone = Tone(1000, 20'000);
  FrameDropper dropper(kFade);
  std::vector<int16_t> buffer(tone);
  dropper.Start(10'000);
  size_t kept = dropper.Apply(buffer.data(), 2'000);  // fade out, then 1,780 frames skipped
  dropper.Cancel();
  kept += dropper.Apply(buffer.data() + kept, 2'000);  // fade in, then untouched
  ASSERT_FALSE(dropper.IsActive());
  kept += dropper.Apply(buffer.data() + kept, buffer.size() - 4'000);
  buffer.resize(kept);

  EXPECT_EQ(kept, tone.size() - (2'000 - kFade));
  EXPECT_LE(MaxStep(buffer), ToneStep(1000) * 1.06 + 2);
}

}  // namespace
