// tavelin-send's pacing over a long run at a high rate factor, and its stop on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "sender_harness.h"

namespace tavelin::send::test {
namespace {

constexpr double kBytesPerSecond = 44100 * 2;

struct LogLine {
  std::uint64_t sequence = 0;
  std::int64_t sentNs = 0;
  std::size_t bytes = 0;
};

std::vector<LogLine> readLog(const std::string& path) {
  std::vector<LogLine> lines;
  std::ifstream in(path);
  for (LogLine line; in >> line.sequence >> line.sentNs >> line.bytes;) lines.push_back(line);
  return lines;
}

struct PacingCase {
  const char* name;
  std::size_t block;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const PacingCase& row, std::ostream* out) { *out << row.name; }

class SenderPacing : public testing::TestWithParam<PacingCase> {};

// 60 s of audio at 30 times real time: every datagram is due at
// first send + offset / (88,200 B/s × 30). None may arrive before that, and lateness must
// not pile up over the run.
TEST_P(SenderPacing, HoldsScheduleOverLongRun) {
  const std::size_t block = GetParam().block;
  constexpr double kRate = 30;
  constexpr std::size_t kTotalBytes = 60 * 44100 * 2;
  TempDir dir;
  Receiver receiver;

  const RunResult run = runSender({"--quiet", "--tone", "1000", "--seconds", "60", "--rate", "30",
                                   "--block", std::to_string(block), "--timestamps",
                                   dir.path("log.txt"), "127.0.0.1", receiver.portText()},
                                  dir, &receiver);

  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::size_t count = (kTotalBytes + block - 1) / block;
  ASSERT_EQ(run.datagrams.size(), count);
  const std::vector<LogLine> log = readLog(dir.path("log.txt"));
  ASSERT_EQ(log.size(), count);
  const std::int64_t zero = log[0].sentNs;
  const auto dueNs = [&](std::size_t i) {
    return zero + static_cast<std::int64_t>(static_cast<double>(i * block) /
                                            (kBytesPerSecond * kRate) * 1e9);
  };
  std::int64_t worstEarlyNs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(log[i].sequence, i);
    ASSERT_EQ(log[i].bytes, run.datagrams[i].bytes.size());
    worstEarlyNs = std::max(worstEarlyNs, dueNs(i) - run.datagrams[i].arrivalNs);
  }
  EXPECT_LE(worstEarlyNs, 1'000) << "a datagram arrived ahead of its schedule";
  const std::int64_t lastLateNs = run.datagrams.back().arrivalNs - dueNs(count - 1);
  EXPECT_LT(lastLateNs, 50'000'000) << "the last datagram arrived late by " << lastLateNs << " ns";
  // Single sends may wake late (a busy or virtual machine), but lateness must not add up:
  // in the last tenth of the run some sends still go out at their deadline.
  std::int64_t leastLateNs = INT64_MAX;
  for (std::size_t i = count - count / 10; i < count; ++i) {
    leastLateNs = std::min(leastLateNs, log[i].sentNs - dueNs(i));
  }
  EXPECT_LT(leastLateNs, 1'000'000) << "even the most punctual send near the end was late";
}

INSTANTIATE_TEST_SUITE_P(Blocks, SenderPacing,
                         testing::Values(PacingCase{"defaultBlock", 10240},
                                         PacingCase{"smallBlock", 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SenderStop, SigintStopsWithSummary) {
  TempDir dir;
  Receiver receiver;
  SenderProcess sender({"--tone", "440", "127.0.0.1", receiver.portText()}, dir);
  RunResult run;
  ASSERT_TRUE(sender.collect(&receiver, std::chrono::seconds(5), &run,
                             [](const RunResult& r) { return r.datagrams.size() >= 2; }));
  ASSERT_TRUE(sender.running()) << run.err;

  sender.signal(SIGINT);

  ASSERT_TRUE(sender.collect(&receiver, std::chrono::seconds(2), &run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(std::to_string(run.datagrams.size()) + " datagrams"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("stopped"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tavelin::send::test
