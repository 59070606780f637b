// The whole audio path on each real sound server, PulseAudio and PipeWire's pulse server:
// datagrams in on 127.0.0.1, sound out on a null sink, checked at the sinks' monitors.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <memory>

#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "sound_server.h"
#include "test_util.h"

namespace {

using Block = std::vector<char>;

// The parameter names the server. One server serves every test of a suite; the tests of
// one server run one after the other, so it starts once.
class PulsePathTest : public testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() { s_server.reset(); }

  void SetUp() override {
    if (!s_server || s_server->Name() != GetParam()) {
      s_server.reset();
      s_server = MakeTestSoundServer(GetParam());
      ASSERT_TRUE(s_server->Start()) << "the private " << GetParam() << " server did not start";
    }
    ASSERT_EQ(waveOutGetNumDevs(), s_server->Sinks().size());
    m_pool.Initialize();
    m_context.m_pPool = &m_pool;
    m_socket.m_pWaveOut = &m_context;
    m_socket.m_pPool = &m_pool;
  }
  void TearDown() override { Stop(); }

  void Start(unsigned device) {
    ASSERT_EQ(OpenWaveOutDevice(m_context, device), WAVEOUT_OK)
        << waveOutGetErrorText(WAVEOUT_ERR_FAILED);
    ASSERT_TRUE(m_socket.Create(0)) << m_socket.LastError().toStdString();
    m_port = m_socket.LocalPort();
  }
  void Stop() {
    m_socket.Close();
    CloseWaveOutDevice(m_context);
  }
  // From here on, Played(i) is what sink i plays.
  void RecordAll() {
    m_marks.clear();
    for (size_t i = 0; i < s_server->Sinks().size(); ++i)
      m_marks.push_back(s_server->Monitor(i).Size());
  }
  std::vector<char> Played(size_t sink) { return s_server->Monitor(sink).Snapshot(m_marks[sink]); }
  bool FreeCount(size_t n) { return m_pool.FreeList().size() == n; }
  // Sends each block once a buffer is free for it, so that none is dropped.
  void SendPaced(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
      ASSERT_TRUE(SpinUntil([&] { return !m_pool.FreeList().empty(); }));
      const int before = m_socket.received;
      ASSERT_TRUE(m_sender.Send(m_port, block));
      ASSERT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
    }
  }
  // Waits until everything written has been handed over and `last` has reached the
  // monitor of `sink`, then a little longer for anything that should not come.
  void Drain(size_t sink, const Block& last) {
    ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }, 3000));
    SpinUntil([&] { return ContainsBytes(Played(sink), last); }, 3000);
    SpinFor(100);
  }

  static std::unique_ptr<TestSoundServer> s_server;
  CBufferPool m_pool;
  CWaveOutContext m_context;
  CountingSocket m_socket;
  LoopbackSender m_sender;
  quint16 m_port = 0;
  std::vector<size_t> m_marks;
};

std::unique_ptr<TestSoundServer> PulsePathTest::s_server;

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

// Counts notices, and those that come after waveOutClose has returned.
struct NoticeLog {
  std::atomic<int> done{0}, closed{0}, afterClose{0};
  std::atomic<bool> closeReturned{false};
  static void Proc(HWAVEOUT, unsigned message, uintptr_t instance, uintptr_t, uintptr_t) {
    auto* log = reinterpret_cast<NoticeLog*>(instance);
    if (log->closeReturned) ++log->afterClose;
    if (message == WOM_DONE) ++log->done;
    if (message == WOM_CLOSE) ++log->closed;
  }
};

TEST_P(PulsePathTest, CloseDiscardsTheQueueAndNoNoticeFollowsIt) {
  NoticeLog log;
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, 0, &TavelinWaveFormat(), NoticeLog::Proc,
                        reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION),
            WAVEOUT_OK);
  CBuffer first, second;
  for (CBuffer* buffer : {&first, &second}) {
    buffer->m_header.dwBufferLength = kBufferBytes;
    ASSERT_EQ(waveOutPrepareHeader(device, &buffer->m_header, sizeof(WAVEHDR)), WAVEOUT_OK);
    // Preparing twice is harmless.
    ASSERT_EQ(waveOutPrepareHeader(device, &buffer->m_header, sizeof(WAVEHDR)), WAVEOUT_OK);
    ASSERT_EQ(waveOutWrite(device, &buffer->m_header, sizeof(WAVEHDR)), WAVEOUT_OK);
  }
  EXPECT_EQ(waveOutWrite(device, &first.m_header, sizeof(WAVEHDR)), WAVEOUT_ERR_STILLPLAYING);
  ASSERT_EQ(waveOutClose(device), WAVEOUT_OK);
  log.closeReturned = true;
  EXPECT_EQ(log.closed, 1);
  EXPECT_LT(log.done, 2) << "the second block cannot have been taken yet";
  SpinFor(400);
  EXPECT_EQ(log.afterClose, 0);
  EXPECT_EQ(first.m_header.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_EQ(second.m_header.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_EQ(waveOutWrite(device, &first.m_header, sizeof(WAVEHDR)), WAVEOUT_ERR_INVALHANDLE);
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

// One suite per server, so that each server starts once and the tests of one run together.
const auto kServerName = [](const testing::TestParamInfo<std::string>& info) { return info.param; };
INSTANTIATE_TEST_SUITE_P(PulseAudio, PulsePathTest, testing::Values("pulse"), kServerName);
INSTANTIATE_TEST_SUITE_P(PipeWire, PulsePathTest, testing::Values("pipewire"), kServerName);

}  // namespace
