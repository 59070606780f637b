// The benchmark's and the live tests' block tags must survive what the rate control does
// to audio: playing it up to 0.5 % faster or slower, and a fade to another level.
#include "tagged_audio.h"

#include <gtest/gtest.h>

#include "audio/output/drift/variable_resampler.h"

namespace {

std::vector<int16_t> Blocks(uint32_t first, uint32_t count) {
  std::vector<int16_t> all;
  for (uint32_t seq = first; seq < first + count; ++seq) {
    const std::vector<int16_t> block = TaggedBlock(seq);
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

std::vector<int16_t> Resampled(const std::vector<int16_t>& in, double ratio) {
  VariableResampler resampler;
  resampler.SetRatio(ratio);
  std::vector<int16_t> out;
  int16_t room[1024];
  size_t taken = 0;
  for (;;) {
    const VariableResampler::Result r =
        resampler.Process(in.data() + taken, std::min<size_t>(700, in.size() - taken), room, 1024);
    taken += r.consumed;
    out.insert(out.end(), room, room + r.produced);
    if (r.consumed == 0 && r.produced == 0) return out;
  }
}

class TaggedAudio : public testing::TestWithParam<double> {};

TEST_P(TaggedAudio, EveryTagIsReadAtItsBlockStart) {
  const double ratio = GetParam();
  const std::vector<int16_t> sent = Blocks(77'000, 40);
  const std::vector<int16_t> heard = ratio == 1 ? sent : Resampled(sent, ratio);
  const std::vector<FoundTag> tags = FindTags(heard, 1000);
  // The resampler starts in bypass and engages after its crossfade: the first block plays
  // untouched; the rest shift by (ratio - 1) of their start.
  ASSERT_EQ(tags.size(), 40u);
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(tags[i].seq, 77'000 + i);
    const double expected = 1000 + double(i) * kBlockSamples / ratio;
    EXPECT_NEAR(double(tags[i].index), expected, 3 + 0.01 * i * kBlockSamples * std::abs(ratio - 1))
        << "block " << i;
  }
}

// A block whose start went with its tag still counts as heard where the rest of it played;
// one dropped whole, or all but a few samples of it, does not.
TEST_P(TaggedAudio, ABlockWithoutItsStartIsHeardInPartAndADroppedOneIsNot) {
  std::vector<int16_t> sent;
  const auto add = [&](uint32_t seq, size_t skip) {
    const std::vector<int16_t> block = TaggedBlock(seq);
    sent.insert(sent.end(), block.begin() + skip, block.end());
  };
  add(40, 0);
  sent.insert(sent.end(), 150, 0);  // the sink ran dry: silence, then the next block without
  add(41, 93);                      // what the server took back
  add(42, 0);
  add(44, 0);  // 43 dropped whole
  add(45, 0);
  add(46, kBlockSamples - 20);  // all but its last 20 samples cut
  add(47, 0);
  const double ratio = GetParam();
  const std::vector<int16_t> heard = ratio == 1 ? sent : Resampled(sent, ratio);
  std::map<uint32_t, uint64_t> found;
  for (const FoundTag& tag : FindTags(heard, 500)) found.emplace(tag.seq, tag.index);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(HeardInPart(heard, 500, found, 40, 47, 441), std::vector<uint32_t>{41});
}

INSTANTIATE_TEST_SUITE_P(Ratios, TaggedAudio, testing::Values(1.0, 1.005, 0.995));

TEST(TaggedAudio, ATagSurvivesAQuieterLevelAndNothingElseLooksLikeOne) {
  std::vector<int16_t> block = TaggedBlock(5);
  for (int16_t& sample : block) sample = static_cast<int16_t>(sample * 0.8);
  ASSERT_EQ(FindTags(block, 0).size(), 1u);
  EXPECT_EQ(FindTags(block, 0)[0].seq, 5u);
  // A corrupted bit fails the check instead of reading another number.
  std::vector<int16_t> broken = TaggedBlock(5);
  for (size_t i = 40; i < 52; ++i) broken[i] = static_cast<int16_t>(-broken[i] + 200);
  EXPECT_TRUE(FindTags(broken, 0).empty());
}

// A gap is silence that sound follows; silence up to the end of the span is where the sound
// ended, as when a last block played faster ends a few samples early.
TEST(TaggedAudio, AGapIsSilenceThatSoundFollows) {
  std::vector<int16_t> played = Blocks(0, 2);
  std::fill(played.begin() + 100, played.begin() + 115, int16_t{0});  // too short to hear
  std::fill(played.begin() + 2'000, played.begin() + 2'040, int16_t{0});
  std::fill(played.end() - 16, played.end(), int16_t{0});
  EXPECT_EQ(SilentRuns(played, 0, played.size(), 16), std::vector<size_t>{2'000});
  // Cut off before the sound comes back, it is not known to be a gap.
  EXPECT_TRUE(SilentRuns(played, 0, 2'030, 16).empty());
}

}  // namespace
