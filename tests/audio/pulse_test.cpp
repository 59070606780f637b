// The whole audio path on each real sound server, PulseAudio and PipeWire's pulse server:
// datagrams in on 127.0.0.1, sound out on a null sink, checked at the sinks' monitors.
#include <gtest/gtest.h>

#include <QString>

#include "alloc_counter.h"
#include "live_path.h"

namespace {

class PulsePathTest : public LivePathTest {};

TEST_P(PulsePathTest, DeviceListNamesEverySinkInOrderIntact) {
  for (int read = 0; read < 2; ++read) {
    ASSERT_EQ(waveOutGetNumDevs(), 3u);
    for (unsigned d = 0; d < 3; ++d) {
      WAVEOUTCAPSW caps;
      ASSERT_EQ(waveOutGetDevCapsW(d, &caps, sizeof caps), WAVEOUT_OK);
      EXPECT_EQ(QString::fromUtf16(caps.szPname).toStdString(), s_server->Sinks()[d].description);
    }
  }
  WAVEOUTCAPSW caps;
  EXPECT_EQ(waveOutGetDevCapsW(3, &caps, sizeof caps), WAVEOUT_ERR_BADDEVICEID);
}

TEST_P(PulsePathTest, PlaysDatagramsByteExactInOrderOnTheChosenSinkOnly) {
  RecordAll();
  Start(1);
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 6; ++i) blocks.push_back(TestBlock(10240, 100 + i));
  SendPaced(blocks);
  Drain(1, blocks.back());
  const auto played = Played(1);
  const auto offsets = FindBlocksInOrder(played, blocks);
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_GE(offsets[i], 0) << "block " << i;
  // Nothing lost, doubled or foreign between them.
  for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], offsets[i - 1] + 10240);
  EXPECT_TRUE(IsSilent(Played(0)));
  EXPECT_TRUE(IsSilent(Played(2)));
}

TEST_P(PulsePathTest, ABurstOfThreePlaysTwoDropsTheThirdThenPlaysAgain) {
  RecordAll();
  Start(0);
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 4; ++i) blocks.push_back(TestBlock(10240, 200 + i));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_sender.Send(m_port, blocks[i]));
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(0); }, 1000));
  // The first completion frees a buffer; the next datagram plays.
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(1); }, 1000));
  SendPaced({blocks[3]});
  Drain(0, blocks[3]);
  const auto offsets = FindBlocksInOrder(Played(0), blocks);
  EXPECT_GE(offsets[0], 0);
  EXPECT_EQ(offsets[1], offsets[0] + 10240);
  EXPECT_EQ(offsets[2], -1) << "the third datagram was dropped";
  EXPECT_GT(offsets[3], offsets[1]);
}

// A burst, then a second of nothing, then one block, then a second of nothing: each time
// the stream runs dry after the last block, which must play to its last sample while
// nothing follows it, not only once more comes.
TEST_P(PulsePathTest, BlocksBeforeAPauseOfASecondPlayWhole) {
  RecordAll();
  Start(0);
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 4; ++i) blocks.push_back(TestBlock(10240, 250 + i));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_sender.Send(m_port, blocks[i]));
  SpinFor(1000);
  EXPECT_TRUE(ContainsBytes(Played(0), blocks[1])) << "the burst's end did not play";
  SendPaced({blocks[3]});
  SpinFor(1000);
  EXPECT_TRUE(ContainsBytes(Played(0), blocks[3])) << "the block's end did not play";
  const auto offsets = FindBlocksInOrder(Played(0), blocks);
  EXPECT_EQ(offsets[1], offsets[0] + 10240);
  EXPECT_EQ(offsets[2], -1) << "the third datagram was dropped";
  EXPECT_EQ(offsets[3], offsets[1] + 10240);
}

// The receiving thread reads each datagram, hands it to the stream and the server takes
// it, with the rate control on: once a block of each size has been through (the library's
// free lists and the server's memory pool fill once), none of that allocates.
TEST_P(PulsePathTest, TheReceivingThreadAllocatesNothingPerDatagram) {
  if (!alloc_counter::Available()) GTEST_SKIP() << "a sanitizer owns the allocator";
  Start(0);
  waveOutSetExact(false);
  uint32_t seed = 800;
  for (size_t bytes : {256, 10'240, 256}) {
    std::vector<Block> warm;
    for (int i = 0; i < 8; ++i) warm.push_back(TestBlock(bytes, seed++));
    SendPaced(warm);
  }
  long allocations = 0;
  m_socket.around = [&](bool before) {
    if (before)
      alloc_counter::Start();
    else
      allocations += alloc_counter::Stop();
  };
  std::vector<Block> counted;
  for (int i = 0; i < 40; ++i) counted.push_back(TestBlock(i % 4 ? 256 : 10'240, seed++));
  SendPaced(counted);
  m_socket.around = nullptr;
  EXPECT_EQ(allocations, 0);
}

TEST_P(PulsePathTest, ShortOddEmptyAndOverlongDatagramsPlayWhatTheyCarry) {
  RecordAll();
  Start(2);
  const Block empty, odd = TestBlock(3001, 300), whole = TestBlock(10240, 301),
                     overlong = TestBlock(12000, 302), after = TestBlock(2000, 303);
  SendPaced({empty, odd, whole, overlong, after});
  Drain(2, after);
  const auto played = Played(2);
  // Half a sample cannot play: an odd block plays its whole samples.
  const Block oddSamples(odd.begin(), odd.end() - 1);
  const Block overlongHead(overlong.begin(), overlong.begin() + 10240);
  const Block overlongTail(overlong.begin() + 10240, overlong.end());
  const auto offsets = FindBlocksInOrder(played, {oddSamples, whole, overlongHead, after});
  for (long offset : offsets) EXPECT_GE(offset, 0);
  EXPECT_FALSE(ContainsBytes(played, overlongTail));
  EXPECT_TRUE(FreeCount(2));
}

// After the last block of a burst the server runs dry; that block must still play to its
// last sample, before anything more is sent. Bursts of different lengths end at different
// points of the server's cycle.
TEST_P(PulsePathTest, TheLastBlockBeforeAPausePlaysToItsLastSample) {
  const std::vector<std::vector<size_t>> bursts = {
      {10240}, {10240, 10240, 10240}, {4410}, {10240, 3002}, {882, 882, 882}, {2}, {3001}};
  RecordAll();
  Start(1);
  uint32_t seed = 700;
  for (const auto& sizes : bursts) {
    std::vector<Block> burst;
    for (size_t bytes : sizes) burst.push_back(TestBlock(bytes, seed++));
    const size_t mark = s_server->Monitor(1).Size();
    SendPaced(burst);
    // Half a sample cannot play: an odd block ends at its last whole sample.
    Block& last = burst.back();
    last.resize(last.size() & ~size_t{1});
    Drain(1, last);
    const auto played = s_server->Monitor(1).Snapshot(mark);
    const auto offsets = FindBlocksInOrder(played, burst);
    for (size_t i = 0; i < offsets.size(); ++i)
      EXPECT_GE(offsets[i], 0) << "block " << i << " of " << burst.size() << ", " << sizes[i]
                               << " bytes";
    for (size_t i = 1; i < offsets.size(); ++i)
      EXPECT_EQ(offsets[i], offsets[i - 1] + static_cast<long>(sizes[i - 1]));
  }
}

TEST_P(PulsePathTest, APortHeldByAnotherSocketCannotBeBound) {
  Start(0);
  CReceiverSocket second;
  EXPECT_FALSE(second.Create(m_port));
  EXPECT_TRUE(second.LastError().contains(QString::number(m_port)));
  EXPECT_FALSE(second.IsOpen());
}

TEST_P(PulsePathTest, StopWithTwoQueuedFreesBothAndReadsNothingAfter) {
  RecordAll();
  Start(0);
  const Block first = TestBlock(10240, 400), second = TestBlock(10240, 401),
              late = TestBlock(10240, 402);
  ASSERT_TRUE(m_sender.Send(m_port, first));
  ASSERT_TRUE(m_sender.Send(m_port, second));
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(0); }, 1000));
  const quint16 port = m_port;
  Stop();
  EXPECT_TRUE(FreeCount(2));
  EXPECT_EQ(m_context.m_hWaveOut, nullptr);
  m_sender.Send(port, late);
  SpinFor(300);
  EXPECT_TRUE(FreeCount(2));
  EXPECT_FALSE(ContainsBytes(Played(0), late));
}

TEST_P(PulsePathTest, CloseDiscardsTheQueueAndNoNoticeFollowsIt) {
  CBuffer first, second;
  CloseWithTwoQueued(0, first, second);
}

TEST_P(PulsePathTest, SurvivesTheServerDyingAndPlaysAgainOnceItIsBack) {
  Start(0);
  SendPaced({TestBlock(10240, 500)});
  s_server->Kill();
  // Writes to a dead server are refused and strand nothing.
  for (uint32_t i = 0; i < 4; ++i) {
    m_sender.Send(m_port, TestBlock(10240, 501 + i));
    SpinFor(50);
  }
  Stop();
  EXPECT_TRUE(FreeCount(2));
  EXPECT_EQ(waveOutGetNumDevs(), 0u);

  ASSERT_TRUE(s_server->Start());
  ASSERT_EQ(waveOutGetNumDevs(), 3u);
  RecordAll();
  Start(0);
  const Block again = TestBlock(10240, 600);
  SendPaced({again});
  Drain(0, again);
  EXPECT_TRUE(ContainsBytes(Played(0), again));
}

TAVELIN_ON_EVERY_SERVER(PulsePathTest);

}  // namespace
