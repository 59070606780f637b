// Playback that comes back by itself on a real PulseAudio server: the server killed and
// started again, the chosen sink unloaded and loaded again, the device list following the
// server, and a server that takes the connection but never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "audio/buffer_pool.h"
#include "audio/output/pulse_backend.h"
#include "audio/output/wave_backend.h"
#include "audio/receiver_stats.h"
#include "pulse_server.h"
#include "sink_control.h"
#include "test_util.h"

namespace {

using Block = std::vector<char>;
constexpr size_t kBlockBytes = 4410;  // 50 ms

class RecoveryTest : public testing::Test {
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
    m_pool.Initialize();
    m_context.m_pPool = &m_pool;
    m_context.m_pStats = &m_stats;
    m_socket.m_pWaveOut = &m_context;
    m_socket.m_pPool = &m_pool;
    m_socket.m_pStats = &m_stats;
  }
  void TearDown() override {
    m_socket.Close();
    CloseWaveOutDevice(m_context);
  }

  void Start(unsigned device) {
    ASSERT_EQ(OpenWaveOutDevice(m_context, device), WAVEOUT_OK)
        << waveOutGetErrorText(WAVEOUT_ERR_FAILED);
    ASSERT_TRUE(m_socket.Create(0));
    m_port = m_socket.LocalPort();
  }
  uint32_t State() {
    WAVEOUTSTATUS status;
    EXPECT_EQ(waveOutGetStatus(m_context.m_hWaveOut, &status, sizeof status), WAVEOUT_OK);
    return status.dwState;
  }
  // Sends one new block once a buffer is free, and waits until the receiver took it.
  Block SendOne() {
    Block block = TestBlock(kBlockBytes, m_seed++);
    EXPECT_TRUE(SpinUntil([&] { return !m_pool.FreeList().empty(); }));
    const int before = m_socket.received;
    EXPECT_TRUE(m_sender.Send(m_port, block));
    EXPECT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
    return block;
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
  CBufferPool m_pool;
  CWaveOutContext m_context;
  CReceiverStats m_stats;
  CountingSocket m_socket;
  LoopbackSender m_sender;
  quint16 m_port = 0;
  uint32_t m_seed = 1;
};

PrivatePulseServer* RecoveryTest::s_server = nullptr;

TEST_F(RecoveryTest, ServerKilledAndStartedAgainPlaysOnTheSameSink) {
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

TEST_F(RecoveryTest, SinkUnloadedAndLoadedAgainPlaysOnItAndNowhereElse) {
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

void CountNotice(uintptr_t counter) { ++*reinterpret_cast<std::atomic<int>*>(counter); }

TEST_F(RecoveryTest, DeviceListFollowsSinksComingAndGoing) {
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

// A socket that takes connections and never reads a byte.
class SilentServer {
 public:
  SilentServer() : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    const char* tmp = std::getenv("TMPDIR");
    m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavelin-silent-" + std::to_string(getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    m_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(m_path.c_str());
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_fd, 8) == 0;
  }
  ~SilentServer() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  bool Ok() const { return m_ok; }
  std::string Address() const { return "unix:" + m_path; }

 private:
  int m_fd;
  std::string m_path;
  bool m_ok = false;
};

TEST_F(RecoveryTest, AServerThatNeverAnswersCostsAtMostTheWaitAndSaysSo) {
  SilentServer silent;
  ASSERT_TRUE(silent.Ok());
  const std::string previous = std::getenv("PULSE_SERVER");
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
  setenv("PULSE_SERVER", previous.c_str(), 1);
}

}  // namespace
