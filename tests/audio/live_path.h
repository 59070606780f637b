#pragma once
// The audio path wired as the program wires it, with its counters, on a private sound
// server of the kind the parameter names ("pulse" or "pipewire"); helpers that send blocks
// and check what a sink's monitor heard. The tests of one suite share the server, which
// starts again when a test has killed it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "path_fixture.h"
#include "sound_server.h"

constexpr size_t kBlockBytes = 4410;  // 50 ms

class LivePathTest : public AudioPathTest, public testing::WithParamInterface<std::string> {
 protected:
  static void TearDownTestSuite() { s_server.reset(); }
  // The sinks of the suite's server.
  virtual std::vector<NullSink> SuiteSinks() const { return DefaultTestSinks(); }

  void SetUp() override {
    if (!s_server || s_server->Name() != GetParam()) {
      s_server.reset();
      s_server = MakeTestSoundServer(GetParam(), SuiteSinks());
    }
    const std::vector<pid_t> pids = s_server->Pids();
    if (std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return pid > 0; })) {
      ASSERT_TRUE(s_server->Start()) << "the private " << GetParam() << " server did not start";
    }
    ASSERT_EQ(waveOutGetNumDevs(), s_server->Sinks().size());
    AudioPathTest::SetUp();
  }

  // From here on, Played(i) is what sink i plays.
  void RecordAll() {
    m_marks.clear();
    for (size_t i = 0; i < s_server->Sinks().size(); ++i)
      m_marks.push_back(s_server->Monitor(i).Size());
  }
  std::vector<char> Played(size_t sink) { return s_server->Monitor(sink).Snapshot(m_marks[sink]); }
  // Waits until everything written has been handed over and `last` has reached the
  // monitor of `sink`, then a little longer for anything that should not come.
  void Drain(size_t sink, const Block& last) {
    ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }, 3000));
    SpinUntil([&] { return ContainsBytes(Played(sink), last); }, 3000);
    SpinFor(100);
  }

  // The status of the path's device, or of `device`.
  static WAVEOUTSTATUS Status(HWAVEOUT device) {
    WAVEOUTSTATUS status;
    EXPECT_EQ(waveOutGetStatus(device, &status, sizeof status), WAVEOUT_OK);
    return status;
  }
  WAVEOUTSTATUS Status() { return Status(m_context.m_hWaveOut); }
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

  static inline std::unique_ptr<TestSoundServer> s_server;
  std::vector<size_t> m_marks;
  uint32_t m_seed = 1;
};

// One suite per server, so that each server starts once and the tests of one run together;
// ctest runs each server's suites as a test of its own.
inline std::string ServerName(const testing::TestParamInfo<std::string>& info) {
  return info.param;
}
#define TAVELIN_ON_EVERY_SERVER(suite)                                               \
  INSTANTIATE_TEST_SUITE_P(PulseAudio, suite, testing::Values("pulse"), ServerName); \
  INSTANTIATE_TEST_SUITE_P(PipeWire, suite, testing::Values("pipewire"), ServerName)
