// Playback that comes back by itself on a real PulseAudio server: the server killed and
// started again, the chosen sink unloaded and loaded again, the device list following the
// server, and a server that takes the connection but never answers.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "audio/output/pulse_backend.h"
#include "audio/output/wave_backend.h"
#include "live_path.h"
#include "silent_server.h"
#include "sink_control.h"

namespace {

class RecoveryTest : public LivePathTest {};

TEST_P(RecoveryTest, ServerKilledAndStartedAgainPlaysOnTheSameSink) {
  Start(1);
  PlaysAgain(s_server->Monitor(1), 2);
  const uint64_t receivedBefore = m_stats.received;

  s_server->Kill();
  ExpectCountedAndDropped(WAVEOUT_STATE_NOSERVER);

  ASSERT_TRUE(s_server->Start());
  const qint64 ms = PlaysAgain(s_server->Monitor(1), 4);
  RecordProperty("ms_until_heard", static_cast<int>(ms));
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(State(), WAVEOUT_STATE_PLAYING);
  EXPECT_TRUE(IsSilent(s_server->Monitor(0).Snapshot()));
  EXPECT_GT(m_stats.received, receivedBefore + 4) << "the counters go on";
  ExpectCountersAddUp();
}

TEST_P(RecoveryTest, SinkUnloadedAndLoadedAgainPlaysOnItAndNowhereElse) {
  const NullSink sink = s_server->Sinks()[2];
  const size_t marks[] = {s_server->Monitor(0).Size(), s_server->Monitor(1).Size()};
  Start(2);
  PlaysAgain(s_server->Monitor(2), 2);

  ASSERT_TRUE(UnloadSink(sink.name));
  ExpectCountedAndDropped(WAVEOUT_STATE_GONE);

  ASSERT_TRUE(LoadSink(sink));
  MonitorRecorder monitor(sink.name);
  ASSERT_TRUE(monitor.Ok());
  const qint64 ms = PlaysAgain(monitor, 4);
  RecordProperty("ms_until_heard", static_cast<int>(ms));
  EXPECT_LT(ms, 3000);
  // Never moved to another sink meanwhile.
  for (size_t other : {0, 1})
    EXPECT_TRUE(IsSilent(s_server->Monitor(other).Snapshot(marks[other]))) << "sink " << other;
  ExpectCountersAddUp();
  // The reloaded sink has a new index: later tests need a fresh server.
  s_server->Kill();
}

// The server may end a stream while its sink stays (a mixer's "kill", or a server that
// lists a sink a moment before it takes streams): no sink event follows, and the device
// must try the sink again by itself.
TEST_P(RecoveryTest, AStreamEndedWhileItsSinkStaysPlaysAgainOnIt) {
  const size_t marks[] = {s_server->Monitor(0).Size(), s_server->Monitor(2).Size()};
  Start(1);
  PlaysAgain(s_server->Monitor(1), 2);

  ASSERT_TRUE(EndStreamsOn(s_server->Sinks()[1].name));
  const qint64 ms = PlaysAgain(s_server->Monitor(1), 4);
  RecordProperty("ms_until_heard", static_cast<int>(ms));
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(State(), WAVEOUT_STATE_PLAYING);
  EXPECT_TRUE(IsSilent(s_server->Monitor(0).Snapshot(marks[0])));
  EXPECT_TRUE(IsSilent(s_server->Monitor(2).Snapshot(marks[1])));
  ExpectCountersAddUp();
}

void CountNotice(uintptr_t counter) { ++*reinterpret_cast<std::atomic<int>*>(counter); }

TEST_P(RecoveryTest, DeviceListFollowsSinksComingAndGoing) {
  std::atomic<int> notices{0};
  waveOutSetDeviceListProc(CountNotice, reinterpret_cast<uintptr_t>(&notices));
  const NullSink extra{"tavelin_d", "Tavelin Test D"};
  ASSERT_TRUE(LoadSink(extra));
  EXPECT_TRUE(SpinUntil([&] { return notices > 0; }));
  ASSERT_EQ(waveOutGetNumDevs(), 4u);
  WAVEOUTCAPSW caps;
  ASSERT_EQ(waveOutGetDevCapsW(3, &caps, sizeof caps), WAVEOUT_OK);
  EXPECT_EQ(QString::fromUtf16(caps.szPname).toStdString(), extra.description);
  EXPECT_EQ(QString::fromUtf16(caps.szId).toStdString(), extra.name);

  const int seen = notices;
  ASSERT_TRUE(UnloadSink(extra.name));
  EXPECT_TRUE(SpinUntil([&] { return notices > seen; }));
  EXPECT_EQ(waveOutGetNumDevs(), 3u);
  waveOutSetDeviceListProc(nullptr, 0);
}

TEST(UnansweredServerTest, CostsAtMostTheWaitAndSaysSo) {
  SilentServer silent;
  ASSERT_TRUE(silent.Ok());
  const char* before = std::getenv("PULSE_SERVER");
  const std::string previous = before ? before : "";
  setenv("PULSE_SERVER", silent.Address().c_str(), 1);
  {
    auto backend = MakePulseWaveBackend();
    SetWaveBackend(backend.get());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_LE(timer.restart(), WAVEOUT_WAIT_MS + 200);
    HWAVEOUT device = nullptr;
    CBufferPool pool;
    CWaveOutContext context;
    context.m_pPool = &pool;
    EXPECT_EQ(OpenWaveOutDevice(context, 0), WAVEOUT_ERR_TIMEOUT);
    EXPECT_LE(timer.elapsed(), WAVEOUT_WAIT_MS + 200);
    EXPECT_EQ(context.m_hWaveOut, device);
    const std::string text = waveOutGetErrorText(WAVEOUT_ERR_TIMEOUT);
    EXPECT_NE(text.find("did not answer within 1.5 s"), std::string::npos) << text;
    EXPECT_EQ(text.find("OK"), std::string::npos) << text;
    SetWaveBackend(nullptr);
  }
  if (before)
    setenv("PULSE_SERVER", previous.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

TAVELIN_ON_EVERY_SERVER(RecoveryTest);

}  // namespace
