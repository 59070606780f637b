// The receiver's network choices on a real sound server: IPv6 on ::1, and an allow list
// that keeps another sender's datagrams off the buffers while the allowed one plays.
#include <gtest/gtest.h>

#include "live_path.h"

namespace {

class NetworkPathTest : public LivePathTest {};

TEST_P(NetworkPathTest, Ipv6UnicastOnLoopbackPlaysByteExactInOrder) {
  ReceiverEndpoint endpoint;
  endpoint.address = *ParseAddress("::1");
  RecordAll();
  Start(1, endpoint);
  const LoopbackSender v6(LoopbackSender::Family::Ipv6);
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 4; ++i) {
    blocks.push_back(TestBlock(10240, 900 + i));
    ASSERT_TRUE(SpinUntil([&] { return !m_pool.FreeList().empty(); }));
    const int before = m_socket.received;
    ASSERT_TRUE(v6.Send(m_port, blocks.back()));
    ASSERT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
  }
  Drain(1, blocks.back());
  const auto offsets = FindBlocksInOrder(Played(1), blocks);
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_GE(offsets[i], 0) << "block " << i;
  for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], offsets[i - 1] + 10240);
  EXPECT_EQ(m_stats.LastSender()->address, *ParseAddress("::1"));
}

// The allowed sender's burst of three, each right behind another sender's datagram: the
// two buffers take the first two, the third is dropped, and the other sender's three are
// refused without taking a buffer from it.
TEST_P(NetworkPathTest, AnAllowedSenderPlaysWhileAnothersDatagramsAreAllRefused) {
  ReceiverEndpoint endpoint;
  endpoint.allow = {*ParseAllowRule("127.0.0.1/32")};
  RecordAll();
  Start(0, endpoint);
  const LoopbackSender other(LoopbackSender::Family::Ipv4, INADDR_LOOPBACK + 1);
  std::vector<Block> allowed, refused;
  for (uint32_t i = 0; i < 3; ++i) {
    refused.push_back(TestBlock(10240, 950 + i));
    allowed.push_back(TestBlock(10240, 960 + i));
    ASSERT_TRUE(other.Send(m_port, refused.back()));
    ASSERT_TRUE(m_sender.Send(m_port, allowed.back()));
  }
  ASSERT_TRUE(SpinUntil([&] { return m_socket.received == 6; }));
  Drain(0, allowed[1]);
  EXPECT_EQ(m_stats.refused, 3u);
  EXPECT_EQ(m_stats.received, 3u);
  EXPECT_EQ(m_stats.played, 2u);
  EXPECT_EQ(m_stats.dropped, 1u);
  const auto played = Played(0);
  const auto offsets = FindBlocksInOrder(played, allowed);
  EXPECT_GE(offsets[0], 0);
  EXPECT_EQ(offsets[1], offsets[0] + 10240);
  EXPECT_EQ(offsets[2], -1) << "the third was dropped";
  for (const Block& block : refused) EXPECT_FALSE(ContainsBytes(played, block));
  EXPECT_EQ(m_stats.lost, 0u);
}

// The sender does not depend on the kind of server: PulseAudio's is enough.
INSTANTIATE_TEST_SUITE_P(PulseAudio, NetworkPathTest, testing::Values("pulse"), ServerName);

}  // namespace
