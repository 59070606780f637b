// The status model over the scripted output backend and a clock of the test's own:
// states, the quiet time, the level, the sender and the device's figures.

#include <QtTest>

#include "app/audio_path.h"
#include "app/status_model.h"
#include "audio/buffer_pool.h"
#include "audio/output/fake_backend.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"

using State = StatusSample::State;
// Lets the enum be stored in a QVariant, which test table columns and QFETCH rely on.
Q_DECLARE_METATYPE(State)

namespace {

// The expected texts below spell this number out, so a change here has to be made there too.
constexpr quint16 kPort = 5000;
// The layer's states as the table's column type.
constexpr uint32_t kPlaying = WAVEOUT_STATE_PLAYING;
constexpr uint32_t kNoServer = WAVEOUT_STATE_NOSERVER;
constexpr uint32_t kGone = WAVEOUT_STATE_GONE;

// Sets just the state and leaves the other figures at their defaults.
WAVEOUTSTATUS DeviceStatus(uint32_t state) {
  WAVEOUTSTATUS status;
  status.dwState = state;
  return status;
}

}  // namespace

// Each test drives the model from three sides: the counters in m_stats, the device figures through
// the scripted backend, and the time in m_now. Nothing moves by itself, so a test changes these
// values and then calls Sample() to see what the model makes of them.
class StatusModelTest : public QObject {
  Q_OBJECT

 private slots:
  // The backend is set before anything can open a device, and the model comes last because it
  // holds on to the counters and the device. Its clock reads m_now through `this`, so a later
  // change of m_now is seen at the next sample.
  void init() {
    m_fake = std::make_unique<FakeWaveBackend>();
    SetWaveBackend(m_fake.get());
    m_pool = std::make_unique<CBufferPool>();
    m_pool->Initialize();
    m_device = std::make_unique<CWaveOutContext>();
    m_socket = std::make_unique<CReceiverSocket>();
    m_stats = std::make_unique<CReceiverStats>();
    WireAudioPath(*m_pool, *m_device, *m_socket, *m_stats);
    m_now = 1000;
    m_model = std::make_unique<CStatusModel>(*m_stats, *m_device, [this] { return m_now; });
  }
  // Taken apart from the user's side: first the model, then the open device while its backend,
  // socket and pool still exist. The backend is unregistered before it is destroyed, so no pointer
  // to it stays behind.
  void cleanup() {
    m_model.reset();
    CloseWaveOutDevice(*m_device);
    m_socket.reset();
    m_device.reset();
    m_pool.reset();
    SetWaveBackend(nullptr);
    m_fake.reset();
  }

  void state_data() {
    QTest::addColumn<bool>("started");
    QTest::addColumn<uint32_t>("deviceState");
    QTest::addColumn<int>("datagrams");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");
    // Without a start the device state of the row is not used.
    QTest::newRow("idle") << false << kPlaying << 0 << State::Idle << QStringLiteral("Idle");
    QTest::newRow("nothing arrived") << true << kPlaying << 0 << State::Listening
                                     << QStringLiteral("Listening on UDP port 5000");
    QTest::newRow("arriving") << true << kPlaying << 3 << State::Playing
                              << QStringLiteral("Playing");
    // Three datagrams arrive here as well, so this row and the next show that trouble with the
    // device outranks Playing.
    QTest::newRow("server away") << true << kNoServer << 3 << State::NoServer
                                 << QStringLiteral("Waiting for the sound server");
    QTest::newRow("device away") << true << kGone << 3 << State::DeviceGone
                                 << QStringLiteral("Device gone, waiting for it");
  }
  void state() {
    QFETCH(bool, started);
    QFETCH(uint32_t, deviceState);
    QFETCH(int, datagrams);
    QFETCH(State, state);
    QFETCH(QString, text);
    if (started) StartOnDevice(deviceState);
    m_stats->received += datagrams;
    // 100 ms is far below the two seconds after which Playing turns back into Listening, so the
    // arriving row is still Playing.
    m_now += 100;
    const StatusSample& sample = m_model->Sample();
    QCOMPARE(sample.state, state);
    QCOMPARE(CStatusModel::StateText(sample), text);
  }

  void quietTimeFromTheReceivedCounter() {
    StartOnDevice(WAVEOUT_STATE_PLAYING);
    // 3500 ms without data are shown as 3 s: the seconds are cut off, not rounded.
    m_now += 3500;
    QCOMPARE(CStatusModel::StateText(m_model->Sample()),
             QStringLiteral("Listening on UDP port 5000; no data for 3 s"));

    // The quiet time starts again at the sample that sees the counter grow, so Sample() has to run
    // before the clock moves on.
    ++m_stats->received;
    QCOMPARE(m_model->Sample().state, State::Playing);
    m_now += 1999;
    QCOMPARE(CStatusModel::StateText(m_model->Sample()), QStringLiteral("Playing"));
    // The limit lies at exactly 2000 ms: at 1999 the state was still Playing, and this last
    // millisecond tips it.
    m_now += 1;
    const StatusSample& quiet = m_model->Sample();
    QCOMPARE(quiet.state, State::Listening);
    QCOMPARE(CStatusModel::StateText(quiet),
             QStringLiteral("Listening on UDP port 5000; no data for 2 s"));

    // Other counters moving is not data arriving.
    ++m_stats->played;
    // The 2000 ms from before plus 1000 make 3000, although `played` has moved in between.
    m_now += 1000;
    QCOMPARE(m_model->Sample().quietMs, 3000);
    ++m_stats->received;
    QCOMPARE(m_model->Sample().quietMs, 0);

    // A lost device says so, however long nothing has come.
    m_fake->SetStatus(DeviceStatus(WAVEOUT_STATE_GONE));
    m_now += 10000;
    QCOMPARE(CStatusModel::StateText(m_model->Sample()),
             QStringLiteral("Device gone, waiting for it; no data for 10 s"));

    // Idle has no quiet time.
    m_model->Stop();
    QCOMPARE(CStatusModel::StateText(m_model->Sample()), QStringLiteral("Idle"));
  }

  // The level is 20 · log10(peak / 32768): 16384 gives -6.02, 3277 gives -20.0 and 1 gives -90.3.
  // 32767 lies a trace below zero and must still print as 0.0 without a minus sign. A peak of 0
  // has no logarithm and gets a word instead.
  void level_data() {
    QTest::addColumn<uint32_t>("peak");
    QTest::addColumn<QString>("text");
    QTest::newRow("full scale") << 32768u << QStringLiteral("0.0 dBFS");
    QTest::newRow("one below full scale") << 32767u << QStringLiteral("0.0 dBFS");
    QTest::newRow("half") << 16384u << QStringLiteral("-6.0 dBFS");
    QTest::newRow("a tenth") << 3277u << QStringLiteral("-20.0 dBFS");
    QTest::newRow("one step") << 1u << QStringLiteral("-90.3 dBFS");
    QTest::newRow("nothing") << 0u << QStringLiteral("silence");
  }
  void level() {
    QFETCH(uint32_t, peak);
    QFETCH(QString, text);
    QCOMPARE(CStatusModel::LevelText(peak), text);
  }

  void levelIsThatOfTheOpenDevice() {
    StartOnDevice(WAVEOUT_STATE_PLAYING);
    WAVEOUTSTATUS status;
    status.peak = 16384;
    status.underruns = 7;
    m_fake->SetStatus(status);
    QCOMPARE(CStatusModel::LevelText(m_model->Sample().device.peak), QStringLiteral("-6.0 dBFS"));

    // Stopped: the device's last figures stay, its level does not.
    CloseWaveOutDevice(*m_device);
    // After the stop, underruns are still wanted for the summary, while a level would suggest that
    // sound is still playing. Hence 7 stays and the peak of 16384 reads as silence.
    m_model->Stop();
    const StatusSample& stopped = m_model->Sample();
    QCOMPARE(stopped.device.underruns, uint64_t{7});
    QCOMPARE(CStatusModel::LevelText(stopped.device.peak), QStringLiteral("silence"));
  }

  void sender_data() {
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("senders");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << false << 0 << QStringLiteral("No sender yet");
    QTest::newRow("one") << false << 1 << QStringLiteral("From 127.0.0.1:40001");
    QTest::newRow("two") << false << 2
                         << QStringLiteral(
                                "From 127.0.0.2:40002 · 2 senders since Start: two "
                                "senders at once mix into noise");
    // The number of different senders is counted up to 8 only, but the address shown is still that
    // of the latest one, here the twelfth.
    QTest::newRow("more than counted")
        << false << 12
        << QStringLiteral(
               "From 127.0.0.12:40012 · 8 or more senders since Start: two senders "
               "at once mix into noise");
    // In brackets, so that the port does not read as part of the address.
    QTest::newRow("IPv6") << true << 1 << QStringLiteral("From [2001:db8::1]:40001");
    QTest::newRow("two IPv6")
        << true << 2
        << QStringLiteral(
               "From [2001:db8::2]:40002 · 2 senders since Start: two senders at once mix "
               "into noise");
  }
  void sender() {
    QFETCH(bool, ipv6);
    QFETCH(int, senders);
    QFETCH(QString, text);
    for (uint32_t i = 1; i <= static_cast<uint32_t>(senders); ++i) {
      const CNetAddress address =
          ipv6 ? CNetAddress{0x20010db800000000ull, i} : CNetAddress::FromIpv4(0x7f000000u + i);
      m_stats->NoteSender({address, static_cast<uint16_t>(40000 + i)});
    }
    QCOMPARE(CStatusModel::SenderText(m_model->Sample()), text);
  }

  // A negative time means not measured. Without a delay only the underruns are shown; without a
  // target just that one part drops out. 41520 µs become 41.5 ms.
  void deviceFigures_data() {
    QTest::addColumn<int32_t>("delayUs");
    QTest::addColumn<int32_t>("targetUs");
    QTest::addColumn<QString>("text");
    QTest::newRow("not measured") << -1 << -1 << QStringLiteral("Underruns 4");
    QTest::newRow("measured") << 41520 << 40000
                              << QStringLiteral(
                                     "Underruns 4 · delay 41.5 ms · target 40.0 ms · "
                                     "-35 ppm · catch-ups 2");
    QTest::newRow("no target") << 41520 << -1
                               << QStringLiteral(
                                      "Underruns 4 · delay 41.5 ms · -35 ppm · "
                                      "catch-ups 2");
  }
  void deviceFigures() {
    QFETCH(int32_t, delayUs);
    QFETCH(int32_t, targetUs);
    QFETCH(QString, text);
    StartOnDevice(WAVEOUT_STATE_PLAYING);
    WAVEOUTSTATUS status;
    status.underruns = 4;
    status.delayUs = delayUs;
    status.targetUs = targetUs;
    // Set in every row, also in the one without a delay, where the text must leave both the
    // correction and the catch-ups out.
    status.correctionPpm = -35;
    status.catchUps = 2;
    m_fake->SetStatus(status);
    QCOMPARE(CStatusModel::DeviceText(m_model->Sample()), text);
  }

  // The 2 dropped and 3 lost appear together as dropped=5, so received=10 equals played plus
  // dropped. The underruns come from the device's status and not from the counters.
  void summaryCountsLostAsDropped() {
    StartOnDevice(WAVEOUT_STATE_PLAYING);
    m_stats->received += 10;
    m_stats->played += 5;
    m_stats->dropped += 2;
    m_stats->lost += 3;
    m_stats->truncated += 1;
    m_stats->empty += 4;
    m_stats->refused += 7;
    WAVEOUTSTATUS status;
    status.underruns = 6;
    m_fake->SetStatus(status);
    QCOMPARE(
        CStatusModel::SummaryLine(m_model->Sample()),
        QStringLiteral("received=10 played=5 dropped=5 truncated=1 empty=4 underruns=6 refused=7"));
  }

 private:
  // Opens device 0, gives it the state wanted and starts the model. The counters are reset before
  // Start(), so the model begins with a clean count, and its quiet time runs from the current
  // m_now.
  void StartOnDevice(uint32_t deviceState) {
    waveOutGetNumDevs();
    QCOMPARE(OpenWaveOutDevice(*m_device, 0), WAVEOUT_OK);
    m_fake->SetStatus(DeviceStatus(deviceState));
    m_stats->Reset();
    m_model->Start(kPort);
  }

  // Declared from the backend up to the model, so destruction in reverse order would also remove
  // the users before what they use.
  std::unique_ptr<FakeWaveBackend> m_fake;
  std::unique_ptr<CBufferPool> m_pool;
  std::unique_ptr<CWaveOutContext> m_device;
  std::unique_ptr<CReceiverSocket> m_socket;
  std::unique_ptr<CReceiverStats> m_stats;
  std::unique_ptr<CStatusModel> m_model;
  // In milliseconds, set to 1000 by init() and moved by the tests alone, so no test has to wait
  // for real time to pass.
  int64_t m_now = 0;
};

QTEST_GUILESS_MAIN(StatusModelTest)
#include "tst_status_model.moc"
