// What tavelin-send puts on the wire for known inputs, read back on a socket of the test.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "sender_harness.h"

namespace tavelin::send::test {
namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Full-range pseudo-random samples, both extremes included.
std::vector<std::int16_t> noise(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<std::int16_t> samples(count);
  for (auto& sample : samples) sample = static_cast<std::int16_t>(value(generator));
  // Written over the random values so that both extremes occur for every seed; count must be at
  // least 2.
  samples[0] = -32768;
  samples[1] = 32767;
  return samples;
}

// One input: what to hand the sender, and the samples that must arrive.
struct Input {
  std::vector<std::string> args;  // FILE or "-" and any options
  std::string stdinPath = "/dev/null";
  std::vector<std::int16_t> expected;
};

Input monoPcm16(const TempDir& dir) {
  Input input{{dir.path("mono.wav")}, "/dev/null", noise(66150, 1)};  // 1.5 s
  writeSound(input.args[0], kWav16, 1, 44100, std::span<const std::int16_t>(input.expected));
  return input;
}

Input stereoPcm16(const TempDir& dir) {
  std::vector<std::int16_t> frames = noise(2 * 44100, 2);
  // Left and right pairs whose means test the edges: both extremes stay as they are, -32768 with
  // 32767 gives -0.5 and so -1, 1 with 2 gives 2, -1 with -2 gives -2, and 3 with 0 gives 2.
  const std::int16_t corners[] = {-32768, -32768, 32767, 32767, -32768, 32767, 1, 2, -1, -2, 3, 0};
  std::copy(std::begin(corners), std::end(corners), frames.begin());
  Input input{{dir.path("stereo.wav")}, "/dev/null", {}};
  writeSound(input.args[0], kWav16, 2, 44100, std::span<const std::int16_t>(frames));
  for (std::size_t i = 0; i < frames.size(); i += 2) {  // mean, halves away from zero
    // The sum is formed as int, so two full-scale samples do not overflow before the halving.
    input.expected.push_back(
        static_cast<std::int16_t>(std::lround((frames[i] + frames[i + 1]) / 2.0)));
  }
  return input;
}

Input monoFloat(const TempDir& dir) {
  Input input{{dir.path("float.wav")}, "/dev/null", noise(30000, 3)};
  std::vector<float> values;
  for (std::int16_t sample : input.expected)
    values.push_back(static_cast<float>(sample) / 32768.0f);
  // Indexes 0 and 1 hold the extremes from noise, so the values beyond full scale go after them.
  // The rest must come back exactly, because a 16-bit value divided by 32768 fits a float without
  // rounding.
  values[2] = 1.5f;  // clipped
  values[3] = -2.0f;
  input.expected[2] = 32767;
  input.expected[3] = -32768;
  writeSound(input.args[0], kWavFloat, 1, 44100, std::span<const float>(values));
  return input;
}

// The odd number of samples leaves a short last datagram: 100,002 bytes make nine of 10,240 and
// one of 7,842.
Input rawStdin(const TempDir& dir) {
  Input input{{"-"}, dir.path("raw.s16"), noise(50001, 4)};
  std::ofstream raw(input.stdinPath, std::ios::binary);
  for (std::int16_t sample : input.expected) {
    // Written low byte first whatever the host's byte order: -2 is 0xfffe and goes out as fe, ff.
    const auto u = static_cast<std::uint16_t>(sample);
    raw.put(static_cast<char>(u & 0xff)).put(static_cast<char>(u >> 8));
  }
  return input;
}

Input loopedForSeconds(const TempDir& dir) {
  const std::vector<std::int16_t> pass = noise(22050, 5);  // 0.5 s, sent 2.4 times
  Input input{{dir.path("short.wav"), "--loop", "--seconds", "1.2"}, "/dev/null", {}};
  writeSound(input.args[0], kWav16, 1, 44100, std::span<const std::int16_t>(pass));
  // 1.2 s at 44,100 Hz is 52,920 samples: two whole passes and 8,820 samples of a third. The
  // modulo joins the passes with no gap or padding between them.
  for (std::size_t i = 0; i < 52920; ++i) input.expected.push_back(pass[i % pass.size()]);
  return input;
}

struct ContentCase {
  const char* name;
  // A function and not a ready input, because the files can be written only once the test has its
  // directory.
  Input (*make)(const TempDir&);
  std::size_t block;  // datagram size the sender is told (10240 is its default)
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ContentCase& row, std::ostream* out) { *out << row.name; }

class SenderContent : public testing::TestWithParam<ContentCase> {};

// Checks the number and sizes of the datagrams first, then the samples, so a wrong split is
// reported apart from wrong audio.
TEST_P(SenderContent, ArrivesByteExactInFullBlocks) {
  const ContentCase& row = GetParam();
  TempDir dir;
  Receiver receiver;
  const Input input = row.make(dir);
  std::vector<std::string> args{"--quiet", "--rate", "50", "127.0.0.1", receiver.portText()};
  // Left out at 10240, so those rows also check the sender's default.
  if (row.block != 10240) args.insert(args.begin(), {"--block", std::to_string(row.block)});
  args.insert(args.end(), input.args.begin(), input.args.end());

  const RunResult run = runSender(args, dir, &receiver, input.stdinPath);

  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_FALSE(run.datagrams.empty());
  const std::size_t totalBytes = input.expected.size() * 2;
  // Rounds up, as the last datagram may be short. The mono file's 132,300 bytes make 13 datagrams
  // of up to 10,240, the last with 9,420; at 1002 they make 133, the last with 36.
  ASSERT_EQ(run.datagrams.size(), (totalBytes + row.block - 1) / row.block);
  for (std::size_t i = 0; i + 1 < run.datagrams.size(); ++i) {
    ASSERT_EQ(run.datagrams[i].bytes.size(), row.block) << "datagram " << i;
  }
  EXPECT_EQ(run.datagrams.back().bytes.size(), totalBytes - (run.datagrams.size() - 1) * row.block);
  const std::vector<std::int16_t> got = samplesOf(run.datagrams);
  // When everything matches, want may stand at the end of expected; it is read only in the failure
  // message.
  const auto [at, want] = std::mismatch(got.begin(), got.end(), input.expected.begin());
  EXPECT_TRUE(at == got.end()) << "sample " << (at - got.begin()) << " is " << *at << ", not "
                               << *want;
}

INSTANTIATE_TEST_SUITE_P(Inputs, SenderContent,
                         testing::Values(ContentCase{"monoPcm16", monoPcm16, 10240},
                                         ContentCase{"stereoPcm16", stereoPcm16, 10240},
                                         ContentCase{"monoFloat", monoFloat, 10240},
                                         ContentCase{"rawStdin", rawStdin, 10240},
                                         ContentCase{"loopedForSeconds", loopedForSeconds, 10240},
                                         ContentCase{"blockNotDividingTheAudio", monoPcm16, 1002}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frequency of a sine from its rising zero crossings, interpolated between samples.
double measuredHz(std::span<const std::int16_t> samples, int rate) {
  // Negative means no crossing yet, as real positions start at 0.
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // A step from -100 to 300 crosses zero a quarter of the way, so the position is i - 1 +
      // 0.25.
      const double at = static_cast<double>(i - 1) +
                        -samples[i - 1] / static_cast<double>(samples[i] - samples[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  // The first and last of n crossings lie n - 1 periods apart: 11 crossings over 441 samples at
  // 44,100 Hz give 1000 Hz.
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// Two seconds at 48 kHz are 96,000 samples and must arrive as about 88,200. Sent without
// conversion, the tone would also read as 918.75 Hz, so length and pitch each show a missing
// resampler.
TEST(SenderResampling, File48kHzKeepsLengthAndTone) {
  TempDir dir;
  Receiver receiver;
  std::vector<std::int16_t> tone(2 * 48000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(
        std::lrint(16384 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
  }
  writeSound(dir.path("tone48k.wav"), kWav16, 1, 48000, std::span<const std::int16_t>(tone));

  const RunResult run = runSender(
      {"--quiet", "--rate", "50", "127.0.0.1", receiver.portText(), dir.path("tone48k.wav")}, dir,
      &receiver);

  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::int16_t> samples = samplesOf(run.datagrams);
  EXPECT_NEAR(static_cast<double>(samples.size()), 88200.0, 4.0);
  for (std::size_t i = 0; i + 1 < run.datagrams.size(); ++i) {
    ASSERT_EQ(run.datagrams[i].bytes.size(), 10240u) << "datagram " << i;
  }
  // Away from the resampler's edges: same pitch, same level.
  const auto middle = std::span<const std::int16_t>(samples).subspan(4410, samples.size() - 8820);
  EXPECT_NEAR(measuredHz(middle, 44100), 1000.0, 0.5);
  const auto [low, high] = std::minmax_element(middle.begin(), middle.end());
  // A cycle has only 44.1 samples, so the highest one can miss the true peak by about 40; the
  // tolerance leaves room for that and for small level errors.
  EXPECT_NEAR(*high, 16384, 200);
  EXPECT_NEAR(*low, -16384, 200);
}

}  // namespace
}  // namespace tavelin::send::test
