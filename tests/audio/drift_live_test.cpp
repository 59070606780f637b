// Rate control on a real PulseAudio server, beside the senders on time and drifting of
// every block size (block_size_live_test.cpp): a flood's backlog is gone within a second;
// a sender that wakes late now and then costs one underrun, not more, one block late enough
// to run the sink dry leaves no lateness behind, and a stall of the library's thread costs
// one gap, and every break in the sound is counted once and, on a sink that keeps what it
// rendered, loses no sample.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "audio/output/drift/delay_target.h"
#include "live_path.h"
#include "paced_sender.h"
#include "tagged_audio.h"

namespace {

constexpr int kEveryMs = 250;  // the dialog's refresh

struct Sample {
  qint64 atMs = 0;  // since the sender started
  WAVEOUTSTATUS status;
};

// A sample's time and the state of rate control then, for failure messages.
std::string At(const Sample& s) {
  return "at " + std::to_string(s.atMs) + " ms: delay " + std::to_string(s.status.delayUs) +
         " µs, target " + std::to_string(s.status.targetUs) + " µs, " +
         std::to_string(s.status.correctionPpm) + " ppm, " + std::to_string(s.status.underruns) +
         " underruns";
}

class DriftLiveTest : public LivePathTest {
 protected:
  void SetUp() override {
    LivePathTest::SetUp();
    if (HasFatalFailure()) return;
    waveOutSetExact(false);
    Start(0);
  }

  // Runs the event loop while `sender` sends, noting the device's status four times a
  // second; returns the notes.
  std::vector<Sample> Watch(const PacedSender& sender) {
    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    while (!sender.Done()) {
      SpinFor(kEveryMs);
      samples.push_back({clock.elapsed(), Status()});
    }
    return samples;
  }

  // What sink 0 played since the test started, as samples.
  static std::vector<int16_t> Samples(const std::vector<char>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  void PlaysOnAfterALateBlock(int lateMs, int64_t raiseUs);
  void EveryBreakIsOneUnderrun(unsigned sink);

  // Holds the library's thread up (a busy machine): for `us` in the `at`-th notice that a
  // block is done.
  struct Stall {
    std::atomic<int> done{0}, at{0}, us{0};
    static void Proc(HWAVEOUT, unsigned message, uintptr_t instance, uintptr_t, uintptr_t) {
      auto* stall = reinterpret_cast<Stall*>(instance);
      if (message == WOM_DONE && ++stall->done == stall->at)
        std::this_thread::sleep_for(std::chrono::microseconds(stall->us));
    }
  };
  static constexpr unsigned kStallSink = 1;
  // A sink that never takes back what it rendered: what its monitor recorded is all that
  // it played, where a sink that takes back (the others) leaves out of the recording a
  // stretch of what follows the end of an underrun.
  static constexpr unsigned kKeepingSink = 3;
  std::vector<NullSink> SuiteSinks() const override {
    std::vector<NullSink> sinks = DefaultTestSinks();
    sinks.push_back({"tavelin_d", "Tavelin Test D", true});
    return sinks;
  }
  // Opens `sink` with `stall` in its notices, and waits until its stream is ready and its
  // timing known.
  void OpenStalling(Stall& stall, HWAVEOUT& device, unsigned sink = kStallSink) {
    ASSERT_EQ(waveOutOpen(&device, sink, &TavelinWaveFormat(), Stall::Proc,
                          reinterpret_cast<uintptr_t>(&stall), CALLBACK_FUNCTION),
              WAVEOUT_OK);
    SpinFor(300);
  }
};

TEST_P(DriftLiveTest, AFloodsBacklogIsGoneWithinASecond) {
  constexpr double kFloodEnds = 8;
  PacedSender sender(m_port, {.seconds = 12, .floodFrom = 3, .floodTo = kFloodEnds});
  const std::vector<Sample> samples = Watch(sender);
  EXPECT_GT(m_stats.dropped, 0u) << "no flood";
  EXPECT_GE(samples.back().status.catchUps, 1u);
  // Neither the flood nor the cut that ends its backlog runs the sink dry (up to a second
  // before the end, when the sink runs dry for good).
  const auto at = [&](qint64 ms) {
    return std::find_if(samples.begin(), samples.end(),
                        [&](const Sample& s) { return s.atMs >= ms; });
  };
  ASSERT_NE(at(11'000), samples.end());
  EXPECT_EQ(at(11'000)->status.underruns, at(3'000)->status.underruns);
  for (const Sample& s : samples) {
    if (s.atMs < (kFloodEnds + 1) * 1000 || s.status.delayUs < 0) continue;
    EXPECT_LE(std::abs(s.status.delayUs - s.status.targetUs), 10'000) << At(s);
  }
}

TEST_P(DriftLiveTest, ASenderThatWakesLateCostsOneUnderrunAtMost) {
  PacedSender sender(m_port, {.seconds = 40, .lateChance = 0.08, .seed = 7});
  const std::vector<Sample> samples = Watch(sender);
  ASSERT_GT(sender.LateBlocks(), 10);
  EXPECT_LE(samples.back().status.underruns, 1u);
  EXPECT_EQ(m_stats.dropped + m_stats.lost, 0u);
}

// One block `lateMs` late, enough to run the sink dry: the target goes up by `raiseUs`. The
// blocks on time after it, which meet the late block's lateness on top of where it is put,
// are played at the raised target, and not held above it for as long as the raise lasts:
// the late block goes short of the target by as much as it rose, and what is left of the
// lateness is steered away, short of a cut that would lose audio.
void DriftLiveTest::PlaysOnAfterALateBlock(int lateMs, int64_t raiseUs) {
  PacedSender sender(m_port, {.seconds = 10, .lateOnceAt = 2, .lateOnceMs = lateMs});
  const std::vector<Sample> samples = Watch(sender);
  const auto late =
      std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.atMs >= 2'000; });
  ASSERT_TRUE(late != samples.begin() && late != samples.end());
  const WAVEOUTSTATUS before = std::prev(late)->status;
  const WAVEOUTSTATUS after = samples.back().status;
  ASSERT_GE(before.delayUs, 0);
  EXPECT_EQ(after.underruns, 1u);
  EXPECT_EQ(after.catchUps, 0u);
  EXPECT_EQ(m_stats.dropped + m_stats.lost, 0u);
  // Within what the sink's latency, measured afresh after the gap, may move. Measured from
  // the targets, not from the delay before: on a busy machine the stream may not have
  // settled at its target yet when the late block comes.
  const std::string figures = "delay " + std::to_string(before.delayUs) + " µs, target " +
                              std::to_string(before.targetUs) + " µs before the late block; " +
                              std::to_string(after.delayUs) + " µs, target " +
                              std::to_string(after.targetUs) + " µs at the end";
  constexpr int64_t kWithinUs = 8'000;
  EXPECT_NEAR(after.targetUs - before.targetUs, raiseUs, kWithinUs) << figures;
  EXPECT_NEAR(after.delayUs, after.targetUs, kWithinUs) << figures;
}

// A little late: the least raise, and no more delay than that.
TEST_P(DriftLiveTest, ALateBlocksLatenessIsNotKeptAfterItsGap) {
  PlaysOnAfterALateBlock(16, DelayTargetTuning{}.minRaiseUs);
}

// Later than the most the target rises for one gap: the 20 ms left over are steered away.
// Kept whole, the 50 ms would be a backlog to cut, and audio lost with it.
TEST_P(DriftLiveTest, AVeryLateBlockLeavesNoBacklogToCut) {
  PlaysOnAfterALateBlock(50, DelayTargetTuning{}.maxRaiseUs);
}

// The library's thread held up past the end of what the server holds (a busy machine): the
// stream runs dry, and the next block and the server's notice of it reach the thread
// together. The listener hears one gap, the block after it whole (written straight into
// the dry stream, its first milliseconds were lost), and no second gap where the next
// block is put back at the delay that the first one asked for.
TEST_P(DriftLiveTest, AStalledLibraryThreadCostsOneGapAndNoAudio) {
  // The stall: in the notice of an empty block, which comes before anything is written in
  // that turn of the thread, so that the server already has all that was written. 150 ms
  // outlasts the 100 ms the server takes ahead.
  Stall stall;
  stall.at = 2;
  stall.us = 150'000;
  HWAVEOUT device = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenStalling(stall, device));
  const size_t mark = s_server->Monitor(kStallSink).Size();
  // Block 0, at 60 ms (when all of block 0 is in the server) the empty one, then blocks 1-4
  // on time: block 1 meets a stream that ran dry while the thread stalled.
  constexpr int kBlocks = 5;
  std::vector<std::vector<int16_t>> blocks;
  for (int i = 0; i < kBlocks; ++i) blocks.push_back(TaggedBlock(900 + i));
  struct Write {
    int64_t atMs;
    int block;  // -1: the empty one
  };
  const Write writes[] = {{0, 0}, {60, -1}, {116, 1}, {232, 2}, {348, 3}, {464, 4}};
  std::vector<WAVEHDR> headers(std::size(writes));
  QElapsedTimer clock;
  clock.start();
  for (size_t h = 0; h < headers.size(); ++h) {
    const Write& write = writes[h];
    while (clock.elapsed() < write.atMs)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    headers[h].lpData = reinterpret_cast<char*>(blocks[std::max(write.block, 0)].data());
    headers[h].dwBufferLength = write.block < 0 ? 0 : kBlockSamples * 2;
    ASSERT_EQ(waveOutPrepareHeader(device, &headers[h], sizeof(WAVEHDR)), WAVEOUT_OK);
    ASSERT_EQ(waveOutWrite(device, &headers[h], sizeof(WAVEHDR)), WAVEOUT_OK);
  }
  ASSERT_TRUE(SpinUntil([&] { return stall.done == int(headers.size()); }, 2000));
  SpinFor(400);
  WAVEOUTSTATUS status;
  ASSERT_EQ(waveOutGetStatus(device, &status, sizeof status), WAVEOUT_OK);
  ASSERT_EQ(waveOutClose(device), WAVEOUT_OK);

  const std::vector<int16_t> heard = Samples(s_server->Monitor(kStallSink).Recording(mark));
  const std::vector<FoundTag> tags = FindTags(heard, 0);
  ASSERT_EQ(tags.size(), size_t{kBlocks}) << "a block lost its start";
  for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(tags[i].seq, 900u + i);
  // After the stall every block whole, one after the other.
  for (int i = 2; i < kBlocks; ++i) EXPECT_EQ(tags[i].index - tags[i - 1].index, kBlockSamples);
  const std::vector<size_t> gaps =
      SilentRuns(heard, tags.front().index, tags.back().index + kBlockSamples, 16);
  EXPECT_EQ(gaps.size(), 1u) << "gaps at " << testing::PrintToString(gaps) << ", blocks at "
                             << tags.front().index << " and " << tags[1].index;
  EXPECT_EQ(status.underruns, 2u) << "the stall's, and the end's";
}

// The library's thread held up until about when the listener reaches the end of what the
// server holds, in steps across it. Held until just before, the server has run out a
// little ahead of the listener and says so, but the next data, written as the thread comes
// back and before it reads that notice, reaches it in time to play on from where it ran
// out. Held longer, the listener hears silence, and the server may say so twice, as the
// data after it comes in parts. Every break in the sound is one underrun. On a sink that
// takes back what it rendered past the end, the monitor's recording misses as much of
// what follows as the server took back (its log says how much); on one that keeps it,
// every sample is heard.
void DriftLiveTest::EveryBreakIsOneUnderrun(unsigned sink) {
  waveOutSetExact(true);  // the blocks written at once, and no backlog cut
  Stall stall;
  HWAVEOUT device = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenStalling(stall, device, sink));
  // Three blocks at once: the server takes 100 ms, and asks for more well before it runs
  // out. The thread stalls in the second block's notice, which comes in the turn that
  // writes the second block's end: that part leaves for the server only after the stall,
  // with the start of the third.
  uint32_t seq = 950;
  int clean = 0, silences = 0;
  for (int stallUs = 40'000; stallUs <= 64'000; stallUs += 1'000) {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int16_t> sent;
    WAVEHDR headers[3];
    for (WAVEHDR& header : headers) {
      blocks.push_back(TaggedBlock(seq++));
      sent.insert(sent.end(), blocks.back().begin(), blocks.back().end());
      header.lpData = reinterpret_cast<char*>(blocks.back().data());
      header.dwBufferLength = kBlockSamples * 2;
    }
    const uint64_t before = Status(device).underruns;
    const size_t mark = s_server->Monitor(sink).Size();
    stall.us = stallUs;
    stall.at = stall.done + 2;
    for (WAVEHDR& header : headers) {
      ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(WAVEHDR)), WAVEOUT_OK);
      ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), WAVEOUT_OK);
    }
    ASSERT_TRUE(SpinUntil([&] { return (headers[2].dwFlags & WHDR_DONE) != 0; }, 2000));
    SpinFor(300);
    const uint64_t counted = Status(device).underruns - before - 1;  // less the end's
    const std::vector<int16_t> heard = Samples(s_server->Monitor(sink).Recording(mark));
    const std::vector<FoundTag> tags = FindTags(heard, 0);
    ASSERT_FALSE(tags.empty()) << "stalled " << stallUs << " µs: nothing heard";
    const size_t start = tags.front().index;
    const bool silence = !SilentRuns(heard, start, start + sent.size(), 1).empty();
    const bool whole = heard.size() - start >= sent.size() &&
                       std::equal(sent.begin(), sent.end(), heard.begin() + long(start));
    silences += silence;
    clean += whole;
    if (silence || !whole) {
      EXPECT_EQ(counted, 1u) << "stalled " << stallUs
                             << " µs: " << (silence ? "silence heard" : "audio skipped");
    }
    if (s_server->Sinks()[sink].noRewinds) {
      EXPECT_EQ(HeardInOrder(heard, start, sent), sent.size())
          << "stalled " << stallUs << " µs: a sample sent was not heard";
    }
  }
  ASSERT_EQ(waveOutClose(device), WAVEOUT_OK);
  // Stalls that end too early and too late both came.
  EXPECT_GT(clean, 0);
  EXPECT_GT(silences, 0);
}

TEST_P(DriftLiveTest, EveryBreakInTheSoundIsOneUnderrun) { EveryBreakIsOneUnderrun(kStallSink); }

TEST_P(DriftLiveTest, EveryBreakInTheSoundIsOneUnderrunAndNoSampleIsLost) {
  EveryBreakIsOneUnderrun(kKeepingSink);
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, DriftLiveTest, testing::Values("pulse"), ServerName);

}  // namespace
