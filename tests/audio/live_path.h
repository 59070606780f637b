#pragma once
// The audio path wired as the program wires it, with its counters, on a private sound
// server shared by the tests of a suite; helpers that send paced blocks and check what a
// sink's monitor heard.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "path_fixture.h"
#include "pulse_server.h"

constexpr size_t kBlockBytes = 4410;  // 50 ms

class LivePathTest : public AudioPathTest {
 protected:
  static void SetUpTestSuite() { s_server = new PrivatePulseServer; }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    if (s_server->Pid() <= 0) {
      ASSERT_TRUE(s_server->Start());
    }
    ASSERT_EQ(waveOutGetNumDevs(), s_server->Sinks().size());
    AudioPathTest::SetUp();
  }

  WAVEOUTSTATUS Status() {
    WAVEOUTSTATUS status;
    EXPECT_EQ(waveOutGetStatus(m_context.m_hWaveOut, &status, sizeof status), WAVEOUT_OK);
    return status;
  }
  uint32_t State() { return Status().dwState; }
  // Sends `block` once a buffer is free, and waits until the receiver took it.
  const Block& SendOne(const Block& block) {
    EXPECT_TRUE(SpinUntil([&] { return !m_pool.FreeList().empty(); }));
    const int before = m_socket.received;
    EXPECT_TRUE(m_sender.Send(m_port, block));
    EXPECT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
    return block;
  }
  Block SendOne() { return SendOne(TestBlock(kBlockBytes, m_seed++)); }
  // Waits until every buffer is back and `last` has reached `monitor`.
  void Drain(const MonitorRecorder& monitor, const Block& last) {
    ASSERT_TRUE(SpinUntil([&] { return m_pool.FreeList().size() == 2; }));
    SpinUntil([&] { return ContainsBytes(monitor.Snapshot(), last); });
  }

  // Keeps sending until a block is heard on `monitor`; then sends `more` blocks, which must
  // all play byte-exact right behind it. Returns the milliseconds until the first was heard.
  qint64 PlaysAgain(const MonitorRecorder& monitor, int more) {
    QElapsedTimer since;
    since.start();
    std::vector<Block> sent;
    long first = -1;
    while (first < 0 && since.elapsed() < 5000) {
      sent.push_back(SendOne());
      SpinFor(20);
      const auto heard = monitor.Snapshot();
      for (size_t i = 0; i < sent.size() && first < 0; ++i)
        if (ContainsBytes(heard, sent[i])) first = static_cast<long>(i);
    }
    const qint64 elapsed = since.elapsed();
    EXPECT_GE(first, 0) << "nothing played within 5 s";
    if (first < 0) return elapsed;
    std::vector<Block> after(sent.begin() + first, sent.end());
    for (int i = 0; i < more; ++i) after.push_back(SendOne());
    SpinUntil([&] { return ContainsBytes(monitor.Snapshot(), after.back()); });
    const auto offsets = FindBlocksInOrder(monitor.Snapshot(), after);
    for (size_t i = 1; i < offsets.size(); ++i)
      EXPECT_EQ(offsets[i], offsets[i - 1] + long{kBlockBytes}) << "block " << i;
    return elapsed;
  }

  // While the device is away: buffers all free, datagrams counted and not played.
  void ExpectCountedAndDropped(uint32_t state) {
    ASSERT_TRUE(SpinUntil([&] { return State() == state; }, 3000)) << State();
    EXPECT_EQ(m_pool.FreeList().size(), 2u);
    const uint64_t lost = m_stats.lost;
    for (int i = 0; i < 4; ++i) SendOne();
    EXPECT_EQ(m_stats.lost, lost + 4);
    EXPECT_EQ(m_pool.FreeList().size(), 2u);
  }

  void ExpectCountersAddUp() {
    EXPECT_EQ(m_stats.received, m_socket.received);
    EXPECT_EQ(m_stats.played + m_stats.lost + m_stats.dropped + m_pool.QueuedList().size(),
              m_stats.received);
  }

  static PrivatePulseServer* s_server;
  uint32_t m_seed = 1;
};

inline PrivatePulseServer* LivePathTest::s_server = nullptr;
