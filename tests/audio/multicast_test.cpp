// Receivers of one multicast group on one machine, in a network namespace of the test's own:
// its loopback up with multicast on and a route for the IPv4 groups, so that no datagram
// reaches or leaves the machine's own network. The private sound server is reached by its
// socket's path, which every network namespace sees.
#include <net/if.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "live_path.h"

namespace {

// Why the namespace could not be made; empty once the process is in it.
std::string g_noNamespace = "not tried";

void EnterNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    g_noNamespace = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return;
  }
  if (std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
    g_noNamespace = "ip could not set up the namespace's loopback";
    return;
  }
  g_noNamespace.clear();
}

constexpr char kGroup[] = "239.255.35.1";

class MulticastTest : public LivePathTest {
 protected:
  void SetUp() override {
    if (!g_noNamespace.empty()) GTEST_SKIP() << "no network namespace: " << g_noNamespace;
    LivePathTest::SetUp();
  }
  void TearDown() override {
    ::close(m_groupSender);
    LivePathTest::TearDown();
  }

  // The second receiver, wired as the first.
  struct Receiver {
    Receiver() { WirePath(pool, context, socket, stats); }
    ~Receiver() {
      socket.Close();
      CloseWaveOutDevice(context);
    }
    CBufferPool pool;
    CWaveOutContext context;
    CReceiverStats stats;
    CountingSocket socket;
  };

  // Sends `block` to the group once both receivers have a buffer free, and waits until
  // both have read it.
  void SendToBoth(const Block& block, Receiver& second) {
    ASSERT_TRUE(
        SpinUntil([&] { return !m_pool.FreeList().empty() && !second.pool.FreeList().empty(); }));
    const int before = m_socket.received, secondBefore = second.socket.received;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(ParseAddress(kGroup)->Ipv4());
    ASSERT_EQ(::sendto(m_groupSender, block.data(), block.size(), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(block.size()));
    ASSERT_TRUE(SpinUntil(
        [&] { return m_socket.received != before && second.socket.received != secondBefore; },
        1000));
  }

  const int m_groupSender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
};

// One receiver joins on the interface named, the other where the system's route says.
TEST_P(MulticastTest, TwoReceiversOfOneGroupAndPortBothPlayEveryBlockWhole) {
  ReceiverEndpoint named;
  named.address = *ParseAddress(kGroup);
  named.interfaceIndex = if_nametoindex("lo");
  ASSERT_NE(named.interfaceIndex, 0u);
  ReceiverEndpoint routed = named;
  routed.interfaceIndex = 0;
  RecordAll();
  Start(0, named);
  Receiver second;
  ASSERT_EQ(OpenWaveOutDevice(second.context, 1), WAVEOUT_OK);
  ASSERT_TRUE(second.socket.Create(m_port, routed)) << second.socket.LastError().toStdString();

  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 5; ++i) {
    blocks.push_back(TestBlock(i == 2 ? 3000 : 10240, 1000 + i));
    SendToBoth(blocks.back(), second);
  }
  ASSERT_TRUE(SpinUntil([&] { return second.pool.FreeList().size() == 2; }, 3000));
  Drain(0, blocks.back());
  SpinUntil([&] { return ContainsBytes(Played(1), blocks.back()); }, 3000);
  for (size_t sink : {0, 1}) {
    const auto offsets = FindBlocksInOrder(Played(sink), blocks);
    for (size_t i = 0; i < offsets.size(); ++i)
      EXPECT_GE(offsets[i], 0) << "sink " << sink << ", block " << i;
    for (size_t i = 1; i < offsets.size(); ++i)
      EXPECT_EQ(offsets[i], offsets[i - 1] + static_cast<long>(blocks[i - 1].size()))
          << "sink " << sink << ", block " << i;
  }
  EXPECT_EQ(m_stats.played, 5u);
  EXPECT_EQ(second.stats.played, 5u);

  // Sharing is for the group: a unicast socket still finds the port taken.
  CReceiverSocket unicast;
  EXPECT_FALSE(unicast.Create(m_port));
  EXPECT_TRUE(unicast.LastError().endsWith(QString::fromLocal8Bit(std::strerror(EADDRINUSE))))
      << unicast.LastError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, MulticastTest, testing::Values("pulse"), ServerName);

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that the sound server and every socket of the test live in it.
  EnterNetworkNamespace();
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
