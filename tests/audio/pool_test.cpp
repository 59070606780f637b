// The pool, the open and close sequences and the receiver against the scripted backend.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/buffer_pool.h"
#include "audio/output/fake_backend.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"
#include "pulse_server.h"
#include "test_util.h"

namespace {

using Buffers = std::vector<CBuffer*>;

class PoolTest : public testing::Test {
 protected:
  void SetUp() override {
    SetWaveBackend(&m_fake);
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    m_pool.Initialize();
    m_context.m_pPool = &m_pool;
    m_socket.m_pWaveOut = &m_context;
    m_socket.m_pPool = &m_pool;
  }
  void TearDown() override {
    m_socket.Close();
    CloseWaveOutDevice(m_context);
    SetWaveBackend(nullptr);
  }
  void Notice(unsigned message, uintptr_t param = 0) {
    WaveOutProc(m_context.m_hWaveOut, message, reinterpret_cast<uintptr_t>(&m_context), param, 0);
  }
  void Listen(const ReceiverEndpoint& endpoint = {}) {
    ASSERT_TRUE(m_socket.Create(0, endpoint)) << m_socket.LastError().toStdString();
    m_port = m_socket.LocalPort();
  }
  // Sends and waits until the receiver has taken it off the socket.
  void Deliver(const std::vector<char>& datagram) { Deliver(datagram, m_sender); }
  void Deliver(const std::vector<char>& datagram, const LoopbackSender& from) {
    const int before = m_socket.received;
    ASSERT_TRUE(from.Send(m_port, datagram));
    ASSERT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
  }
  void Count() {
    m_socket.m_pStats = &m_stats;
    m_context.m_pStats = &m_stats;
  }

  FakeWaveBackend m_fake;
  CBufferPool m_pool;
  CWaveOutContext m_context;
  CountingSocket m_socket;
  CReceiverStats m_stats;
  LoopbackSender m_sender;
  quint16 m_port = 0;
  CBuffer* b1() { return m_pool.m_pBuffer1; }
  CBuffer* b2() { return m_pool.m_pBuffer2; }
};

TEST_F(PoolTest, NoticesMoveBuffersOldestFirst) {
  EXPECT_EQ(m_pool.FreeList(), (Buffers{b1(), b2()}));
  EXPECT_TRUE(m_pool.QueuedList().empty());

  Notice(WOM_DONE);  // nothing queued: nothing moves
  Notice(WOM_OPEN);
  EXPECT_EQ(m_pool.FreeList(), (Buffers{b1(), b2()}));

  EXPECT_EQ(m_pool.TakeFree(), b1());
  EXPECT_EQ(m_pool.TakeFree(), b2());
  EXPECT_EQ(m_pool.TakeFree(), nullptr);
  EXPECT_EQ(m_pool.QueuedList(), (Buffers{b1(), b2()}));

  // Completions match by order, whatever header the notice names.
  Notice(WOM_DONE, reinterpret_cast<uintptr_t>(&b2()->m_header));
  EXPECT_EQ(m_pool.FreeList(), (Buffers{b1()}));
  EXPECT_EQ(m_pool.QueuedList(), (Buffers{b2()}));

  EXPECT_EQ(m_pool.TakeFree(), b1());
  Notice(WOM_CLOSE);
  EXPECT_EQ(m_pool.FreeList(), (Buffers{b2(), b1()}));
  EXPECT_TRUE(m_pool.QueuedList().empty());
}

TEST_F(PoolTest, OpenClosesTheOpenDeviceFirstAndCloseOfNothingCallsNothing) {
  CloseWaveOutDevice(m_context);
  EXPECT_EQ(m_fake.Calls(), (std::vector<std::string>{"list"}));

  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  m_pool.TakeFree();
  m_pool.TakeFree();
  ASSERT_EQ(OpenWaveOutDevice(m_context, 1), WAVEOUT_OK);
  EXPECT_EQ(m_fake.Calls(), (std::vector<std::string>{"list", "open 0", "close", "open 1"}));
  EXPECT_EQ(m_fake.OpenDevice(), 1);
  EXPECT_EQ(m_pool.FreeList().size(), 2u);
}

TEST_F(PoolTest, BurstPlaysTwoDropsTheThirdAndPlaysAgainAfterACompletion) {
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  Listen();
  const auto first = TestBlock(100, 1), second = TestBlock(200, 2), third = TestBlock(300, 3),
             fourth = TestBlock(400, 4);
  for (const auto* d : {&first, &second, &third}) ASSERT_TRUE(m_sender.Send(m_port, *d));
  SpinFor(200);
  EXPECT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{100, 200}));
  EXPECT_TRUE(m_pool.FreeList().empty());
  EXPECT_EQ(m_pool.QueuedList(), (Buffers{b1(), b2()}));

  ASSERT_TRUE(m_fake.CompleteOldest());
  Deliver(fourth);
  // The fourth, not the dropped third, is what comes next.
  EXPECT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{100, 200, 400}));
  EXPECT_EQ(0, std::memcmp(b1()->m_payload, fourth.data(), fourth.size()));
}

struct LengthCase {
  size_t sent;
  uint32_t written;
};
class ReceiverLengthTest : public PoolTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(ReceiverLengthTest, WritesTheByteCountItReceived) {
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  Listen();
  const auto datagram = TestBlock(GetParam().sent, 7);
  Deliver(datagram);
  ASSERT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{GetParam().written}));
  EXPECT_EQ(0, std::memcmp(b1()->m_payload, datagram.data(), GetParam().written));
  EXPECT_EQ(m_pool.QueuedList(), (Buffers{b1()}));
}

struct FormatCase {
  StreamFormat format;
  uint16_t blockAlign;
  uint32_t bytesPerSecond;
};
class WaveFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(WaveFormatTest, SixteenBitPcmAtTheChosenRateAndChannels) {
  const FormatCase& c = GetParam();
  const PCMWAVEFORMAT format = TavelinWaveFormat(c.format);
  EXPECT_EQ(format.wf.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.wf.nChannels, c.format.channels);
  EXPECT_EQ(format.wf.nSamplesPerSec, c.format.rate);
  EXPECT_EQ(format.wf.nBlockAlign, c.blockAlign);
  EXPECT_EQ(format.wf.nAvgBytesPerSec, c.bytesPerSecond);
  EXPECT_EQ(format.wBitsPerSample, 16);
}

// The default first: what TavelinWaveFormat() gives without a choice.
INSTANTIATE_TEST_SUITE_P(Formats, WaveFormatTest,
                         testing::Values(FormatCase{{44100, 1}, 2, 88200},
                                         FormatCase{{48000, 2}, 4, 192000},
                                         FormatCase{{8000, 1}, 2, 16000},
                                         FormatCase{{192000, 2}, 4, 768000}));

TEST(WaveFormat, TheDefaultIs44100HzMono) {
  const PCMWAVEFORMAT& format = TavelinWaveFormat();
  EXPECT_EQ(format.wf.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wf.nChannels, 1);
  EXPECT_EQ(format.wf.nAvgBytesPerSec, 88200u);
}

// An over-long datagram plays its first 10,240 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, ReceiverLengthTest,
                         testing::Values(LengthCase{0, 0}, LengthCase{1, 1}, LengthCase{5121, 5121},
                                         LengthCase{10240, 10240}, LengthCase{10241, 10240},
                                         LengthCase{65507, 10240}));

TEST_F(PoolTest, RefusedWritesGiveTheBufferBackAtOnce) {
  m_fake.FailOpens(true);
  EXPECT_NE(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  EXPECT_EQ(m_context.m_hWaveOut, nullptr);
  Listen();
  for (uint32_t i = 0; i < 3; ++i) Deliver(TestBlock(64, i));
  EXPECT_EQ(m_pool.FreeList().size(), 2u);
  EXPECT_TRUE(m_fake.WrittenLengths().empty());

  // A device that refuses writes after opening strands nothing either.
  m_fake.FailOpens(false);
  ASSERT_EQ(OpenWaveOutDevice(m_context, 1), WAVEOUT_OK);
  m_fake.FailWrites(true);
  Deliver(TestBlock(64, 9));
  EXPECT_EQ(m_pool.FreeList().size(), 2u);

  m_fake.FailWrites(false);
  Deliver(TestBlock(32, 10));
  EXPECT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{32}));
}

TEST_F(PoolTest, CountersFollowEveryDatagramAndEveryReturnedBuffer) {
  Count();
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  Listen();
  Deliver({});                   // empty: plays nothing, still a datagram
  Deliver(TestBlock(12000, 1));  // over-long
  Deliver(TestBlock(100, 2));    // both buffers busy: dropped
  ASSERT_TRUE(m_fake.CompleteOldest());
  ASSERT_TRUE(m_fake.CompleteOldest(/*discarded=*/true));  // the device went away with it
  LoopbackSender other;
  const int before = m_socket.received;
  ASSERT_TRUE(other.Send(m_port, TestBlock(50, 3)));
  ASSERT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
  ASSERT_TRUE(m_fake.CompleteOldest());
  Deliver(TestBlock(60, 4));
  CloseWaveOutDevice(m_context);  // cuts the last one

  EXPECT_EQ(m_stats.received, 5u);
  EXPECT_EQ(m_stats.played, 2u);
  EXPECT_EQ(m_stats.bytesPlayed, 50u);
  EXPECT_EQ(m_stats.dropped, 1u);
  EXPECT_EQ(m_stats.lost, 2u);
  EXPECT_EQ(m_stats.empty, 1u);
  EXPECT_EQ(m_stats.truncated, 1u);
  EXPECT_EQ(m_stats.senders, 2u);
  EXPECT_EQ(m_stats.refused, 0u);
  const std::optional<SenderId> last = m_stats.LastSender();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->address, CNetAddress::FromIpv4(INADDR_LOOPBACK));
  EXPECT_EQ(last->port, m_sender.LocalPort());
}

// Another sender's datagrams are read off and counted, and take nothing from the allowed
// one: no buffer, no place in the queue, no drop, whether a buffer is free or not.
TEST_F(PoolTest, ARefusedSenderTakesNoBufferAndIsNeverCountedAsDropped) {
  Count();
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  ReceiverEndpoint endpoint;
  endpoint.allow = {*ParseAllowRule("10.0.0.0/8"), *ParseAllowRule("127.0.0.1")};
  Listen(endpoint);
  const LoopbackSender other(LoopbackSender::Family::Ipv4, INADDR_LOOPBACK + 1);
  // In turn, a refused one and an allowed one; the third allowed one finds both buffers busy.
  for (uint32_t i = 0; i < 3; ++i) {
    Deliver(TestBlock(10240, 10 + i), other);
    Deliver(TestBlock(100 * (i + 1), i));
  }
  EXPECT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(m_pool.QueuedList(), (Buffers{b1(), b2()}));
  EXPECT_EQ(m_stats.refused, 3u);
  EXPECT_EQ(m_stats.received, 3u);
  EXPECT_EQ(m_stats.dropped, 1u);
  EXPECT_EQ(m_stats.senders, 1u);
  EXPECT_EQ(m_stats.LastSender()->port, m_sender.LocalPort());

  // Read into the free buffer, a refused datagram leaves it first in line; the next allowed
  // one plays from it.
  ASSERT_TRUE(m_fake.CompleteOldest());
  Deliver(TestBlock(10240, 20), other);
  EXPECT_EQ(m_pool.FreeList(), (Buffers{b1()}));
  const auto fourth = TestBlock(400, 4);
  Deliver(fourth);
  EXPECT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{100, 200, 400}));
  EXPECT_EQ(0, std::memcmp(b1()->m_payload, fourth.data(), fourth.size()));
  EXPECT_EQ(m_stats.refused, 4u);
  EXPECT_EQ(m_stats.dropped, 1u);
}

// On ::, IPv4 senders arrive as well, told apart from IPv6 ones; a new allow list counts
// from the next datagram.
TEST_F(PoolTest, BothFamiliesOnOneSocketAndAnAllowListChangedWhileListening) {
  Count();
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  ReceiverEndpoint endpoint;
  endpoint.address = *ParseAddress("::");
  Listen(endpoint);
  const LoopbackSender v6(LoopbackSender::Family::Ipv6);
  Deliver(TestBlock(64, 1), v6);
  const CNetAddress loopback6 = *ParseAddress("::1");
  EXPECT_EQ(m_stats.LastSender(), (SenderId{loopback6, v6.LocalPort()}));
  Deliver(TestBlock(32, 2));
  EXPECT_EQ(m_stats.LastSender(),
            (SenderId{CNetAddress::FromIpv4(INADDR_LOOPBACK), m_sender.LocalPort()}));
  EXPECT_EQ(m_stats.senders, 2u);
  ASSERT_TRUE(m_fake.CompleteOldest());
  ASSERT_TRUE(m_fake.CompleteOldest());

  m_socket.SetAllowList({AllowOnly(loopback6)});
  Deliver(TestBlock(16, 3));
  Deliver(TestBlock(8, 4), v6);
  EXPECT_EQ(m_fake.WrittenLengths(), (std::vector<uint32_t>{64, 32, 8}));
  EXPECT_EQ(m_stats.refused, 1u);
}

TEST_F(PoolTest, AFailuresWordsNeverReachALaterMessage) {
  SetWaveOutErrorDetail("words of an earlier failure");
  EXPECT_NE(waveOutGetErrorText(WAVEOUT_ERR_FAILED).find("earlier"), std::string::npos);
  m_fake.FailOpens(true);
  EXPECT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_ERR_BADDEVICEID);
  EXPECT_EQ(waveOutGetErrorText(WAVEOUT_ERR_BADDEVICEID),
            "The output device does not exist (any more).");
}

TEST_F(PoolTest, ANoticeWithNothingWaitingTakesNoBuffer) {
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  Listen();
  m_socket.OnReceive(0);  // its datagram was read already
  // Not even for a moment: a buffer taken and given back would now stand last.
  EXPECT_EQ(m_pool.FreeList(), (Buffers{b1(), b2()}));
  EXPECT_TRUE(m_fake.WrittenLengths().empty());
}

TEST_F(PoolTest, ADatagramWaitingAtCloseIsNeverRead) {
  ASSERT_EQ(OpenWaveOutDevice(m_context, 0), WAVEOUT_OK);
  Listen();
  m_sender.Send(m_port, TestBlock(64, 1));
  QThread::msleep(20);  // its read notice is due, but the loop has not run yet
  m_socket.Close();
  SpinFor(100);
  EXPECT_EQ(m_pool.FreeList().size(), 2u);
  EXPECT_TRUE(m_fake.WrittenLengths().empty());
}

}  // namespace
