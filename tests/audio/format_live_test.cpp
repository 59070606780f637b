// Senders at rates and channels of their own, on each kind of server: a tone at 48 kHz in
// stereo and one at 16 kHz in mono play at their own pitch and for their own length (the
// sink converts to its 44.1 kHz mono), and a 48 kHz stereo sender 0.3 % fast is followed
// without a datagram dropped.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "live_path.h"
#include "paced_sender.h"

namespace {

class FormatLiveTest : public LivePathTest {
 protected:
  void SetUp() override {
    LivePathTest::SetUp();
    waveOutSetExact(false);
  }

  // What sink 0 played from `mark` on, from its first sound to its last.
  static std::vector<int16_t> Sound(size_t mark) {
    const std::vector<char> bytes = s_server->Monitor(0).Recording(mark);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t x) { return x; });
    const auto last =
        std::find_if(samples.rbegin(), samples.rend(), [](int16_t x) { return x; }).base();
    return first < last ? std::vector<int16_t>(first, last) : std::vector<int16_t>{};
  }
};

struct FormatCase {
  uint32_t rate;
  uint16_t channels;
};

TEST_P(FormatLiveTest, TonesPlayAtTheirOwnPitchAndLength) {
  constexpr double kSeconds = 4;
  for (const FormatCase c : {FormatCase{48'000, 2}, FormatCase{16'000, 1}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    Start(0, {}, {c.rate, c.channels});
    const size_t mark = s_server->Monitor(0).Size();
    {
      // 20 ms a datagram.
      PacedSender sender(m_port, {.seconds = kSeconds,
                                  .blockFrames = c.rate / 50,
                                  .sampleRate = double(c.rate),
                                  .channels = c.channels});
      ASSERT_TRUE(SpinUntil([&] { return sender.Done(); }, int(kSeconds * 1'000) + 2'000));
    }
    SpinFor(400);
    const std::vector<int16_t> sound = Sound(mark);
    ASSERT_FALSE(sound.empty()) << "nothing heard";
    EXPECT_NEAR(double(sound.size()) / 44'100, kSeconds, 0.05);
    // Two seconds before the last few hundredths: a server that plays in graph cycles puts
    // the end of a stream, short of a cycle, behind a cycle of silence.
    const long second = 44'100;
    ASSERT_GT(long(sound.size()), 3 * second);
    const std::vector<int16_t> end(sound.end() - 2 * second - second / 5, sound.end() - second / 5);
    EXPECT_NEAR(ToneHz(end), PacedSender::kToneHz, PacedSender::kToneHz * 0.005);
    EXPECT_EQ(m_stats.dropped + m_stats.lost, 0u);
    Stop();
  }
}

// Followed: steered, so that no datagram meets a busy buffer, and the tone as heard is the
// sender's, played that much faster.
TEST_P(FormatLiveTest, A48kHzStereoSenderThreeTenthsOfAPercentFastIsFollowed) {
  Start(0, {}, {48'000, 2});
  const size_t mark = s_server->Monitor(0).Size();
  PacedSender sender(
      m_port,
      {.seconds = 20, .blockFrames = 1'024, .sampleRate = 48'000, .channels = 2, .rate = 1.003});
  WAVEOUTSTATUS atFive{}, last{};
  QElapsedTimer clock;
  clock.start();
  while (!sender.Done()) {
    SpinFor(250);
    last = Status();
    if (clock.elapsed() < 5'000) atFive = last;
  }
  SpinFor(400);
  EXPECT_EQ(m_stats.dropped + m_stats.lost, 0u);
  EXPECT_LE(last.underruns, atFive.underruns + 1);
  EXPECT_EQ(last.catchUps, 0u);
  EXPECT_NE(last.correctionPpm, 0);
  const std::vector<int16_t> sound = Sound(mark);
  const long second = 44'100;
  ASSERT_GT(long(sound.size()), 12 * second);
  const std::vector<int16_t> end(sound.end() - 10 * second, sound.end() - second / 5);
  EXPECT_NEAR(ToneHz(end), PacedSender::kToneHz * 1.003, PacedSender::kToneHz * 0.005);
}

TAVELIN_ON_EVERY_SERVER(FormatLiveTest);

}  // namespace
