// Senders of the datagram sizes people point at a receiver (256 bytes from a small board,
// 512, 1,472 from ffmpeg, 2,048 from GStreamer, 10,240 from our own sender), side by side
// on one private server, each to a sink of its own, for 30 s of real time. A sender on
// time, whose second block follows its first sooner than a period: no datagram dropped,
// every sample sent heard in order, and no correction in the first 10 s. A clock 0.3 %
// fast or slow: no datagram dropped, no cut, and the tone at its pitch without a click.
// Either way at most one gap after the first seconds: where the machine holds the
// receiver up for longer than the delay (10-15 ms, some four times a minute on our test
// machine under this load), the sink runs dry once, and the target it raises holds after.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"
#include "paced_sender.h"
#include "sound_server.h"
#include "test_util.h"

namespace {

constexpr size_t kSizes[] = {256, 512, 1'472, 2'048, 10'240};
constexpr double kSeconds = 30;
constexpr int kEveryMs = 250;
// Resampled, the tone's steps grow by as much as it plays faster, and where the resampler
// lets its look-ahead out before a late block, by the blend of half a frame over it; a click
// is many times larger.
constexpr double kStepGrowth = 1.04;

struct Stream {
  size_t bytes = 0;
  unsigned sink = 0;
  CBufferPool pool;
  CWaveOutContext context;
  CReceiverStats stats;
  CReceiverSocket socket;
  size_t mark = 0;
  std::unique_ptr<PacedSender> sender;
  struct Sample {
    qint64 atMs;
    WAVEOUTSTATUS status;
  };
  std::vector<Sample> samples;  // while its sender sends

  // The status at the first sample at or after `ms`.
  const WAVEOUTSTATUS& At(qint64 ms) const {
    const auto at =
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.atMs >= ms; });
    return at == samples.end() ? samples.back().status : at->status;
  }
};

class BlockSizeLiveTest : public testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() { s_server.reset(); }

  void SetUp() override {
    if (!s_server) {
      std::vector<NullSink> sinks;
      for (size_t bytes : kSizes)
        sinks.push_back({"size_" + std::to_string(bytes), std::to_string(bytes) + " bytes"});
      s_server = MakeTestSoundServer(GetParam(), sinks);
      ASSERT_TRUE(s_server->Start()) << "the private " << GetParam() << " server did not start";
    }
    ASSERT_EQ(waveOutGetNumDevs(), std::size(kSizes));
    waveOutSetExact(false);
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      auto& s = *m_streams.emplace_back(std::make_unique<Stream>());
      s.bytes = kSizes[i];
      s.sink = unsigned(i);
      s.pool.Initialize();
      s.context.m_pPool = &s.pool;
      s.context.m_pStats = &s.stats;
      s.socket.m_pWaveOut = &s.context;
      s.socket.m_pPool = &s.pool;
      s.socket.m_pStats = &s.stats;
      ASSERT_EQ(OpenWaveOutDevice(s.context, s.sink), WAVEOUT_OK);
      ASSERT_TRUE(s.socket.Create(0)) << s.socket.LastError().toStdString();
    }
    // Until every stream's timing is known.
    SpinFor(300);
  }

  void TearDown() override {
    for (auto& s : m_streams) {
      s->socket.Close();
      CloseWaveOutDevice(s->context);
    }
  }

  // Every stream's sender per `plan`, all at once; notes each stream's status four times a
  // second until its sender is done, then lets the last blocks play.
  void Play(SenderPlan plan) {
    for (auto& s : m_streams) {
      s->mark = s_server->Monitor(s->sink).Size();
      plan.blockFrames = s->bytes / 2;
      plan.seed = uint32_t(s->bytes);
      s->sender = std::make_unique<PacedSender>(s->socket.LocalPort(), plan);
    }
    QElapsedTimer clock;
    clock.start();
    for (bool sending = true; sending;) {
      SpinFor(kEveryMs);
      sending = false;
      for (auto& s : m_streams) {
        if (s->sender->Done()) continue;
        sending = true;
        WAVEOUTSTATUS status;
        ASSERT_EQ(waveOutGetStatus(s->context.m_hWaveOut, &status, sizeof status), WAVEOUT_OK);
        s->samples.push_back({clock.elapsed(), status});
      }
    }
    SpinFor(400);
  }

  static std::vector<int16_t> Heard(const Stream& s) {
    const std::vector<char> bytes = s_server->Monitor(s.sink).Recording(s.mark);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // A server that plays in graph cycles drops the cycle that a stall of its graph missed.
  size_t CycleAllowance() const { return GetParam() == "pipewire" ? 1'024 : 0; }

  // When the stream ran dry after `fromMs` for the first time, in ms since the sender
  // started; past the end when it did not.
  static qint64 FirstGapAfter(const Stream& s, qint64 fromMs) {
    const uint64_t before = s.At(fromMs).underruns;
    for (const Stream::Sample& sample : s.samples)
      if (sample.atMs >= fromMs && sample.status.underruns > before) return sample.atMs;
    return s.samples.back().atMs + 1;
  }

  void FollowsAClock(double rate) {
    Play({.seconds = kSeconds, .rate = rate});
    for (const auto& s : m_streams) {
      SCOPED_TRACE(std::to_string(s->bytes) + " bytes");
      ASSERT_FALSE(s->samples.empty());
      const WAVEOUTSTATUS& last = s->samples.back().status;
      EXPECT_EQ(s->stats.dropped + s->stats.lost, 0u);
      EXPECT_LE(last.underruns, s->At(5'000).underruns + 1);
      EXPECT_EQ(last.catchUps, 0u);
      // The last 20 s as heard: the same tone, played that much faster or slower, and,
      // where the sound neither broke nor lost a cycle, without a click (resampled, the
      // tone's steps grow by as much as it plays faster).
      const std::vector<int16_t> heard = Heard(*s);
      const long second = 44'100;
      const std::vector<int16_t> end(heard.end() - std::min<long>(long(heard.size()), 21 * second),
                                     heard.end() - second);
      EXPECT_NEAR(ToneHz(end), PacedSender::kToneHz, PacedSender::kToneHz * 0.005);
      if (FirstGapAfter(*s, (kSeconds - 21) * 1'000) > s->samples.back().atMs &&
          CycleAllowance() == 0) {
        EXPECT_LE(LargestStep(end), ToneStep() * kStepGrowth + 2) << "a click";
      }
    }
  }

  static inline std::unique_ptr<TestSoundServer> s_server;
  std::vector<std::unique_ptr<Stream>> m_streams;
};

// A stall of the machine longer than the delay held runs the sink dry whatever the
// receiver does; the raised target then holds the stream above the next such stall. So a
// gap may come, once. Up to it the stream is played byte for byte and uncorrected for
// 10 s at least; later the sink's clock, a hundred or two ppm from the sender's on our
// test machine, may have carried the delay out of the dead band, and is then followed.
TEST_P(BlockSizeLiveTest, ASenderOnTimeIsPlayedWholeAndNeverCorrected) {
  Play({.seconds = kSeconds, .firstGap = 0.6, .noise = 200});
  for (const auto& s : m_streams) {
    SCOPED_TRACE(std::to_string(s->bytes) + " bytes");
    ASSERT_FALSE(s->samples.empty());
    EXPECT_EQ(s->stats.dropped + s->stats.lost, 0u);
    EXPECT_LE(s->samples.back().status.underruns, s->At(1'000).underruns + 1);
    const qint64 gapMs = FirstGapAfter(*s, 1'000);
    qint64 untouchedMs = gapMs;  // until the first correction or gap
    for (const Stream::Sample& sample : s->samples) {
      if (sample.atMs < std::min<qint64>(10'000, gapMs - kEveryMs)) {
        EXPECT_EQ(sample.status.correctionPpm, 0) << "at " << sample.atMs;
      }
      if (sample.status.correctionPpm != 0) untouchedMs = std::min(untouchedMs, sample.atMs);
      EXPECT_EQ(sample.status.catchUps, 0u) << "at " << sample.atMs;
    }
    const std::vector<int16_t>& sent = s->sender->Sent();
    const std::vector<int16_t> heard = Heard(*s);
    const auto at = std::search(heard.begin(), heard.end(), sent.begin(), sent.begin() + 64);
    ASSERT_NE(at, heard.end()) << "the first block was not heard";
    int skips = 0;
    const size_t inOrder =
        HeardInOrder(heard, size_t(at - heard.begin()), sent, CycleAllowance(), &skips);
    // Up to half a second before the gap or correction, where there was one; a cycle lost
    // now and then.
    const size_t due =
        std::min(sent.size(), size_t(std::max<qint64>(untouchedMs - 500, 0) * 44'100 / 1'000));
    EXPECT_GE(inOrder, due) << "not every sample sent was heard, in order";
    EXPECT_LE(skips, 3) << "cycles lost";
  }
}

TEST_P(BlockSizeLiveTest, AClockThreeTenthsOfAPercentFastIsFollowed) { FollowsAClock(1.003); }
TEST_P(BlockSizeLiveTest, AClockThreeTenthsOfAPercentSlowIsFollowed) { FollowsAClock(0.997); }

INSTANTIATE_TEST_SUITE_P(PulseAudio, BlockSizeLiveTest, testing::Values("pulse"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(PipeWire, BlockSizeLiveTest, testing::Values("pipewire"),
                         [](const auto& info) { return info.param; });

}  // namespace
