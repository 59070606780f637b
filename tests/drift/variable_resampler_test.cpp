// The resampler: bypass, pitch, seamless transitions, accounting.
#include "audio/output/drift/variable_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "signal.h"

namespace {

// Drives a resampler through `input` in calls of varying sizes, some with no input at all
// or no room, as the backend's write callback would.
class Pump {
 public:
  Pump(VariableResampler& resampler, const std::vector<int16_t>& input, uint32_t seed = 1)
      : m_resampler(resampler), m_input(input), m_seed(seed) {}

  // Moves audio until `total` frames have come out or the input is used up.
  void Until(size_t total) {
    int16_t room[2048];
    while (out.size() < total) {
      const size_t inFrames =
          std::min<size_t>(Next() % 3 == 0 ? Next() % 700 : Next() % 5120, m_input.size() - taken);
      const size_t outFrames =
          std::min<size_t>(Next() % 9 == 0 ? 0 : Next() % 2048, total - out.size());
      const VariableResampler::Result r =
          m_resampler.Process(m_input.data() + taken, inFrames, room, outFrames);
      ASSERT_LE(r.consumed, inFrames);
      ASSERT_LE(r.produced, outFrames);
      taken += r.consumed;
      out.insert(out.end(), room, room + r.produced);
      if (taken == m_input.size() && r.produced == 0 && outFrames > 0) return;
      worstAccounting = std::max(
          worstAccounting, std::abs(double(taken) - double(out.size()) - m_resampler.HeldFrames()));
    }
  }

  size_t taken = 0;
  std::vector<int16_t> out;
  // Largest gap between frames taken, frames given and frames held (at ratio 1 these add
  // up exactly).
  double worstAccounting = 0;

 private:
  uint32_t Next() {
    m_seed = m_seed * 1664525u + 1013904223u;
    return m_seed >> 8;
  }

  VariableResampler& m_resampler;
  const std::vector<int16_t>& m_input;
  uint32_t m_seed;
};

constexpr size_t kSecond = 44'100;

TEST(VariableResampler, BypassIsByteExactWhateverTheCallSizes) {
  VariableResampler resampler;
  const std::vector<int16_t> input = Noise(3 * kSecond, 7);
  Pump pump(resampler, input);
  pump.Until(input.size());
  EXPECT_TRUE(resampler.IsBypassed());
  EXPECT_EQ(pump.out, input);
  EXPECT_EQ(pump.worstAccounting, 0);
}

class Pitch : public testing::TestWithParam<double> {};

TEST_P(Pitch, ToneFrequencyScalesWithTheRatio) {
  VariableResampler resampler;
  const std::vector<int16_t> tone = Tone(1000, 4 * kSecond);
  Pump pump(resampler, tone);
  resampler.SetRatio(GetParam());
  pump.Until(3 * kSecond);
  EXPECT_FALSE(resampler.IsBypassed());
  // A second well after the switch: faster playback (ratio above 1) raises the pitch.
  EXPECT_NEAR(ZeroCrossingHz(pump.out, kSecond, kSecond), 1000 * GetParam(), 0.1);
}

INSTANTIATE_TEST_SUITE_P(PlusMinusPointThreePercent, Pitch, testing::Values(1.003, 0.997));

TEST(VariableResampler, SwitchingInAndOutDoesNotClick) {
  VariableResampler resampler;
  const std::vector<int16_t> tone = Tone(1000, 6 * kSecond);
  Pump pump(resampler, tone, 3);
  const double ratios[] = {1.005, 1.0, 0.995, 1.0, 1.002, 0.998, 1.0};
  for (double ratio : ratios) {
    resampler.SetRatio(ratio);
    pump.Until(pump.out.size() + kSecond / 2);
    if (ratio != 1.0) {
      EXPECT_FALSE(resampler.IsBypassed());
    }
  }
  pump.Until(pump.out.size() + kSecond / 10);
  EXPECT_TRUE(resampler.IsBypassed());
  // Every step no larger than the fastest tone played (ratio 1.005) takes on its own.
  EXPECT_LE(MaxStep(pump.out), ToneStep(1005) * 1.02 + 2);
}

// The crossfades join two versions of the same audio; they cancel where the versions are
// out of phase, which for high tones needs them aligned to within a fraction of a sample.
TEST(VariableResampler, TransitionsKeepHighTonesWhole) {
  VariableResampler resampler;
  const std::vector<int16_t> tone = Tone(8000, 3 * kSecond);
  Pump pump(resampler, tone, 9);
  for (double ratio : {1.0, 1.004, 1.0, 0.996, 1.0}) {
    resampler.SetRatio(ratio);
    pump.Until(pump.out.size() + kSecond / 2);
  }
  EXPECT_GT(LeastPeak(pump.out, 12, 100), 12'000 * 0.85);
}

// When the input stops while resampling, the engine's look-ahead would wait for input that
// is not coming; flushed, it comes out at once, in order, ending on the input's last frame.
// Wherever the input stops, the resampled output stands between two input frames: the
// tail must lead back to them without a jump. The rate control may ask for its ratio again
// before more input comes: with nothing to resample, that must not hold the tail back.
TEST(VariableResampler, FlushGivesOutTheTailWithoutAClick) {
  for (bool askedAgain : {false, true})
    for (size_t length = kSecond; length < kSecond + 24 * 37; length += 37) {
      SCOPED_TRACE(testing::Message() << length << (askedAgain ? ", ratio asked again" : ""));
      VariableResampler resampler;
      const std::vector<int16_t> tone = Tone(1000, length);
      Pump pump(resampler, tone, 7);
      resampler.SetRatio(1.003);
      pump.Until(2 * kSecond);
      ASSERT_EQ(pump.taken, tone.size());
      EXPECT_GT(resampler.HeldFrames(), resampler.LookaheadFrames() - 2.0) << "nothing held back";
      resampler.Flush();
      if (askedAgain) resampler.SetRatio(1.003);
      int16_t room[512];
      for (size_t n; (n = resampler.Process(nullptr, 0, room, 512).produced) > 0;)
        pump.out.insert(pump.out.end(), room, room + n);
      EXPECT_TRUE(resampler.IsBypassed());
      EXPECT_EQ(resampler.HeldFrames(), 0.0);
      ASSERT_FALSE(pump.out.empty());
      EXPECT_EQ(pump.out.back(), tone.back());
      // The tail blends up to half a frame's offset away over the look-ahead it held.
      const double blend = 0.5 / double(resampler.LookaheadFrames());
      EXPECT_LE(MaxStep(pump.out), ToneStep(1003) * (1.01 + blend) + 2);
    }
}

// The rate control lets the tail out at the end of every block when the next one is due
// close to where the server would run dry, and resampling starts again with the block
// after it. Each join stands where the resampled audio was, at whatever ratio it played:
// a high tone's steps grow by no more than the ratio makes them.
TEST(VariableResampler, TailsLetOutBlockByBlockJoinSmoothly) {
  for (double ratio : {1.005, 0.995}) {
    SCOPED_TRACE(ratio);
    VariableResampler resampler;
    const std::vector<int16_t> tone = Tone(1000, 40 * 5'120);
    std::vector<int16_t> out;
    int16_t room[882];
    for (size_t at = 0; at < tone.size(); at += 5'120) {
      resampler.SetRatio(ratio);
      for (size_t taken = 0, n = 1; n > 0;) {
        const VariableResampler::Result r =
            resampler.Process(tone.data() + at + taken, 5'120 - taken, room, 882);
        taken += r.consumed;
        out.insert(out.end(), room, room + r.produced);
        n = r.consumed + r.produced;
      }
      resampler.Flush();
      resampler.SetRatio(ratio);
      for (size_t n; (n = resampler.Process(nullptr, 0, room, 882).produced) > 0;)
        out.insert(out.end(), room, room + n);
    }
    ASSERT_GT(out.size(), tone.size() * 99 / 100);
    EXPECT_LE(MaxStep(out, kSecond / 10), ToneStep(1000 * std::max(ratio, 1.0)) * 1.003 + 2);
  }
}

TEST(VariableResampler, RoundTripLosesAndRepeatsNothing) {
  VariableResampler resampler;
  const std::vector<int16_t> input = Noise(4 * kSecond, 11);
  Pump pump(resampler, input, 5);
  pump.Until(kSecond / 2);
  // Resampling at a ratio so close to 1 that the output stays where the input is.
  resampler.SetRatio(1 + 1e-9);
  pump.Until(2 * kSecond);
  EXPECT_FALSE(resampler.IsBypassed());
  resampler.SetRatio(1.0);
  pump.Until(input.size());
  EXPECT_TRUE(resampler.IsBypassed());

  ASSERT_EQ(pump.out.size(), input.size());
  EXPECT_LE(pump.worstAccounting, 1.0);
  // Back in bypass, every frame is the input's own frame at the same position.
  const size_t back = 2 * kSecond + kSecond / 10;
  EXPECT_TRUE(std::equal(pump.out.begin() + back, pump.out.end(), input.begin() + back));
}

}  // namespace
