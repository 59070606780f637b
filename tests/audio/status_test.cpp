// The counters and the level against what a real server played: a stream, a burst, empty
// and over-long datagrams, a flood, a square wave and silence.
#include <cmath>
#include <cstring>

#include "live_path.h"

namespace {

class StatusTest : public LivePathTest {
 protected:
  void SetUp() override {
    LivePathTest::SetUp();
    if (HasFatalFailure()) return;
    m_mark = s_server->Monitor(0).Size();
    Start(0);
  }
  std::vector<char> Played() { return s_server->Monitor(0).Snapshot(m_mark); }
  size_t m_mark = 0;
};

TEST_P(StatusTest, BackToBackBlocksAllPlayAndTheSinkRunsDryOnceAtTheEnd) {
  std::vector<Block> sent;
  for (int i = 0; i < 10; ++i) {
    sent.push_back(SendOne());
    EXPECT_EQ(Status().underruns, 0u) << "block " << i;
  }
  Drain(s_server->Monitor(0), sent.back());
  const auto offsets = FindBlocksInOrder(Played(), sent);
  for (size_t i = 1; i < offsets.size(); ++i)
    EXPECT_EQ(offsets[i], offsets[i - 1] + long{kBlockBytes});
  EXPECT_EQ(m_stats.received, 10u);
  EXPECT_EQ(m_stats.played, 10u);
  EXPECT_EQ(m_stats.bytesPlayed, 10 * kBlockBytes);
  EXPECT_EQ(m_stats.dropped + m_stats.lost + m_stats.empty + m_stats.truncated, 0u);
  EXPECT_TRUE(SpinUntil([&] { return Status().underruns == 1; }));
}

TEST_P(StatusTest, ABurstOfThreePlaysTwoAndDropsOne) {
  // Whole blocks: a shorter one fits the server's buffer at once and frees its buffer
  // before the third datagram is read.
  std::vector<Block> burst;
  for (int i = 0; i < 3; ++i) {
    burst.push_back(TestBlock(10240, 50 + i));
    ASSERT_TRUE(m_sender.Send(m_port, burst.back()));
  }
  ASSERT_TRUE(SpinUntil([&] { return m_stats.received == 3; }));
  Drain(s_server->Monitor(0), burst[1]);
  EXPECT_EQ(m_stats.played, 2u);
  EXPECT_EQ(m_stats.dropped, 1u);
  const auto offsets = FindBlocksInOrder(Played(), burst);
  EXPECT_GE(offsets[1], 0);
  EXPECT_EQ(offsets[2], -1);
}

TEST_P(StatusTest, EmptyAndOverlongDatagramsAreCountedAndPlayWhatTheyCarry) {
  SendOne(Block{});
  const Block overlong = SendOne(TestBlock(12000, 60));
  Drain(s_server->Monitor(0), Block(overlong.begin(), overlong.begin() + 10240));
  EXPECT_EQ(m_stats.received, 2u);
  EXPECT_EQ(m_stats.empty, 1u);
  EXPECT_EQ(m_stats.truncated, 1u);
  EXPECT_EQ(m_stats.played, 2u);
  EXPECT_EQ(m_stats.bytesPlayed, 10240u);
}

TEST_P(StatusTest, AFloodIsCountedAsPlayedAndDroppedAsTheSinkHeardIt) {
  // 0.58 s of audio, far more than the server takes ahead (about 0.1 s): some are dropped
  // whatever the threads' timing. Much smaller blocks can all fit the server's buffer, and
  // then none is dropped when the receiving thread is the slower one; much larger ones
  // overflow the socket's default buffer before the receiver reads them.
  std::vector<Block> flood;
  for (uint32_t i = 0; i < 100; ++i) {
    flood.push_back(TestBlock(512, 100 + i));
    ASSERT_TRUE(m_sender.Send(m_port, flood.back()));
  }
  ASSERT_TRUE(SpinUntil([&] { return m_stats.received == 100; }));
  ASSERT_TRUE(SpinUntil([&] { return m_pool.FreeList().size() == 2; }));
  SpinFor(300);
  const auto offsets = FindBlocksInOrder(Played(), flood);
  const auto heard = std::count_if(offsets.begin(), offsets.end(), [](long at) { return at >= 0; });
  EXPECT_GT(m_stats.dropped, 0u);
  EXPECT_EQ(m_stats.played + m_stats.dropped, 100u);
  EXPECT_EQ(static_cast<uint64_t>(heard), m_stats.played);
}

TEST_P(StatusTest, TheLevelIsFullScaleForASquareWaveAndNothingForSilence) {
  Status();  // starts a new measure
  Block square(4000);
  for (size_t i = 0; i < square.size(); i += 2) {
    const int16_t sample = (i / 2) % 100 < 50 ? 32767 : -32768;
    std::memcpy(&square[i], &sample, 2);
  }
  SendOne(square);
  Drain(s_server->Monitor(0), square);
  const uint32_t peak = Status().peak;
  EXPECT_NEAR(20 * std::log10(peak / 32768.0), 0.0, 0.1);

  SendOne(Block(4000, 0));
  ASSERT_TRUE(SpinUntil([&] { return m_pool.FreeList().size() == 2; }));
  EXPECT_EQ(Status().peak, 0u);
}

TAVELIN_ON_EVERY_SERVER(StatusTest);

}  // namespace
