// The program without a window, run as a child process against a private PulseAudio
// server: command lines that start it and the sinks that then really play, signals and
// the summary line, status lines, settings and network choices from the working directory,
// the device list, and each refusal with its exit code and message.

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "dialog_fixture.h"
#include "pulse_server.h"

namespace {

// The rate behind this size is 4410 / 0.05 = 88200 bytes a second, so the four blocks of
// playsUntilSignalled() make 200 ms of sound.
constexpr size_t kBlockBytes = 4410;  // 50 ms

// True once some socket of either family is bound to UDP `port`; reads the kernel's tables,
// so the test takes no port away from the child.
bool UdpPortBound(quint16 port) {
  // The kernel prints a local address as hex address, colon and four uppercase hex digits of port:
  // 5000 is looked for as ":1388" and 80 as ":0050". The colon and the zero padding keep a port
  // from matching the tail of another number, and toUpper() is needed because arg() writes
  // lowercase digits.
  const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  for (const char* name : {"/proc/net/udp", "/proc/net/udp6"}) {
    QFile table(QString::fromLatin1(name));
    // A table that cannot be opened is passed over, so a machine without IPv6 is judged by the
    // IPv4 table alone.
    if (!table.open(QIODevice::ReadOnly)) continue;
    // The whole table is read in one go because files under /proc report a size of 0, which makes
    // an end-of-file test useless.
    for (const QByteArray& line : table.readAll().split('\n')) {
      // simplified() folds the padding between columns into single spaces, which puts the local
      // address in field 1 behind the slot number. The size check drops the empty piece that
      // split() leaves after the last newline.
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() > 1 && QString::fromLatin1(fields[1]).endsWith(wanted)) return true;
    }
  }
  return false;
}

// Pumps the event loop until `bytes` show up in what `recorder` recorded from byte `mark`
// on, for at most five seconds.
bool WaitUntilPlayed(const MonitorRecorder& recorder, size_t mark, const std::vector<char>& bytes) {
  // 200 rounds of 25 ms make the five seconds. Each round searches everything since `mark` again,
  // so a block that was only half recorded in one round is found whole in a later one.
  for (int i = 0; i < 200; ++i) {
    if (ContainsBytes(recorder.Snapshot(mark), bytes)) return true;
    QTest::qWait(25);
  }
  return false;
}

// The program with a display-less environment in English plus `extra` ("NAME=value").
void Prepare(QProcess& process, const QStringList& arguments, const QStringList& extra = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // LANGUAGE, LC_ALL and LC_MESSAGES would override the LANG set below, and the English texts the
  // tests compare with would then depend on the machine. Without the display variables the child
  // has no window system to fall back on.
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
    environment.remove(QLatin1String(name));
  environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  // Applied last, so a test's own setting wins over the defaults above. The split is at the first
  // '=' only: "PULSE_SERVER=unix:/nonexistent/native" gives the name and the whole path, and a
  // value may itself contain '='.
  for (const QString& setting : extra)
    environment.insert(setting.section(QLatin1Char('='), 0, 0),
                       setting.section(QLatin1Char('='), 1));
  // The process is only prepared here. Callers that need a settings file still set the working
  // directory, and every caller starts the process itself.
  process.setProcessEnvironment(environment);
  process.setProgram(QStringLiteral(TAVELIN_PROGRAM));
  process.setArguments(arguments);
}

// Reading empties the channel: a second call returns just what came since the first. Tests that
// check the output more than once therefore keep it in a variable.
QString Out(QProcess& process) { return QString::fromUtf8(process.readAllStandardOutput()); }
QString Err(QProcess& process) { return QString::fromUtf8(process.readAllStandardError()); }

// The program's whole standard output has to be this one line. Underruns depend on the machine's
// timing, so their number is matched without a group, which makes group 6 the refused count.
const QRegularExpression kSummary(
    QStringLiteral("^received=(\\d+) played=(\\d+) dropped=(\\d+) truncated=(\\d+) empty=(\\d+) "
                   "underruns=\\d+ refused=(\\d+)\\n$"));

}  // namespace

// One sound server serves the whole run, while each test starts a program process of its own. A
// test waits for the program's UDP port to be bound, notes how much a sink's monitor has recorded,
// sends blocks, looks for them after that mark, and finally ends the process and reads its exit
// code and output.
class HeadlessTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(m_server.Start(), "the private PulseAudio server did not start"); }
  void cleanupTestCase() { m_server.Kill(); }
  // QtTest calls init() and cleanup() around each data row as well as each plain test, so no two
  // rows share a TempCurrentDir.
  void init() { m_dir = std::make_unique<TempCurrentDir>(); }
  void cleanup() { m_dir.reset(); }

  // Three ways to name the same sink: its number, its id and its description. All must lead to
  // monitor 1, which is the one the test listens to.
  void playsUntilSignalled_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("signal");
    QTest::newRow("number, SIGTERM") << "1" << SIGTERM;
    QTest::newRow("id, SIGINT") << "tavelin_b" << SIGINT;
    QTest::newRow("name, SIGTERM") << "テスト出力 B" << SIGTERM;
  }
  void playsUntilSignalled() {
    QFETCH(QString, device);
    QFETCH(int, signal);
    const quint16 port = FreeUdpPort();
    QProcess process;
    Prepare(process, {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                      QStringLiteral("--device"), device});
    process.start();
    // The wait ends on either outcome, so a child that quits early fails the next check at once
    // instead of using up the timeout.
    QTRY_VERIFY(UdpPortBound(port) || process.state() == QProcess::NotRunning);
    QCOMPARE(process.state(), QProcess::Running);

    // At the pace of real time: each block once the one before has played.
    const size_t mark = m_server.Monitor(1).Size();
    std::vector<std::vector<char>> blocks;
    for (int i = 0; i < 4; ++i) {
      // A new seed for each block keeps the search from taking an earlier block for this one. The
      // blocks are kept for the order check after the loop.
      blocks.push_back(TestBlock(kBlockBytes, ++m_seed));
      SendDatagram(port, blocks.back());
      if (!WaitUntilPlayed(m_server.Monitor(1), mark, blocks.back())) {
        // What the program counted tells a lost datagram from a lost sound.
        process.terminate();
        process.waitForFinished(10000);
        QFAIL(qPrintable(QStringLiteral("block %1 not played; the program said: %2 %3")
                             .arg(i)
                             .arg(Out(process), Err(process))));
      }
    }
    // The loop showed that each block was played at some point; this shows that they came in the
    // order they were sent. A negative offset counts as a block not found.
    const auto offsets = FindBlocksInOrder(m_server.Monitor(1).Snapshot(mark), blocks);
    QVERIFY(std::all_of(offsets.begin(), offsets.end(), [](long at) { return at >= 0; }));
    // The neighbouring sinks are searched from the start of their recordings, to show that the
    // sound went to the chosen device and nowhere else.
    for (size_t other : {size_t{0}, size_t{2}})
      QVERIFY(!ContainsBytes(m_server.Monitor(other).Snapshot(), blocks[0]));

    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    // A process that dies of an unhandled signal is reported as CrashExit, so NormalExit with code
    // 0 proves that the program caught the signal and shut down by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = Out(process);
    QVERIFY2(kSummary.match(out).hasMatch(), qPrintable(out));
    // Four blocks sent, four received and four played. The text stops before the underruns, which
    // may differ from run to run.
    QVERIFY2(out.startsWith(QStringLiteral("received=4 played=4 dropped=0 truncated=0 empty=0 ")),
             qPrintable(out));
    QCOMPARE(Err(process), QString());
  }

  // No option names a port or device here, so both must come from setting.xml: the port from
  // PortNo and the sink from DeviceID 2, hence monitor 2 below.
  void settingsFromTheWorkingDirectory() {
    // Written by hand: the port is read by the decimal-prefix rule, as in the dialog.
    const quint16 port = FreeUdpPort();
    QFile file(m_dir->filePath(QStringLiteral("setting.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // For port 5000 the element holds " +5000x": a leading blank, a sign and a trailing letter,
    // and the program must still bind 5000.
    file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<Setting><PortNo> +%1x</PortNo>"
                              "<DeviceID>2</DeviceID></Setting>\n")
                   .arg(port)
                   .toUtf8());
    // QFile buffers what is written, so the file has to be closed before the child is started and
    // reads it.
    file.close();
    QProcess process;
    Prepare(process, {QStringLiteral("--headless")});
    process.setWorkingDirectory(m_dir->path());
    process.start();
    QTRY_VERIFY(UdpPortBound(port) || process.state() == QProcess::NotRunning);
    QCOMPARE(process.state(), QProcess::Running);
    const size_t mark = m_server.Monitor(2).Size();
    const auto block = TestBlock(kBlockBytes, ++m_seed);
    SendDatagram(port, block);
    QVERIFY(WaitUntilPlayed(m_server.Monitor(2), mark, block));
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(Out(process).startsWith(QStringLiteral("received=1 played=1 dropped=0 ")));
  }

  // network.xml says where to listen and whom to play; an option replaces what it names. On
  // :: both families arrive: ::1 is allowed by the option, 127.0.0.1 (the file's) is not.
  void networkChoicesFromTheFileAndTheOptions() {
    const quint16 port = FreeUdpPort();
    QVERIFY(WriteNetworkFile("<Listen>::</Listen><Allow>127.0.0.1</Allow>"));
    QProcess process;
    Prepare(process, {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                      QStringLiteral("--device"), QStringLiteral("1"), QStringLiteral("--allow"),
                      QStringLiteral("::1")});
    process.setWorkingDirectory(m_dir->path());
    process.start();
    QTRY_VERIFY(UdpPortBound(port) || process.state() == QProcess::NotRunning);
    QCOMPARE(process.state(), QProcess::Running);
    const size_t mark = m_server.Monitor(1).Size();
    const auto refused = TestBlock(kBlockBytes, ++m_seed),
               allowed = TestBlock(kBlockBytes, ++m_seed);
    // The refused block goes first on purpose: its absence can be judged only once a later
    // datagram is known to have been handled.
    SendDatagram(port, refused);
    QUdpSocket v6;
    v6.writeDatagram(allowed.data(), static_cast<qint64>(allowed.size()),
                     QHostAddress::LocalHostIPv6, port);
    // Read in order: once the second plays, the first was read.
    QVERIFY(WaitUntilPlayed(m_server.Monitor(1), mark, allowed));
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = Out(process);
    const QRegularExpressionMatch summary = kSummary.match(out);
    QVERIFY2(summary.hasMatch(), qPrintable(out));
    // Two datagrams were sent, yet received is 1: a datagram from a sender that is not allowed is
    // counted as refused and not as received.
    QVERIFY2(out.startsWith(QStringLiteral("received=1 played=1 dropped=0 ")), qPrintable(out));
    QCOMPARE(summary.captured(6), QStringLiteral("1"));
    QVERIFY(!ContainsBytes(m_server.Monitor(1).Snapshot(mark), refused));
  }

  // A network file that cannot be used ends the start with code 1. Standard error is compared as a
  // whole, so the message must name the bad address and be the sole output there.
  void aBadNetworkFileFailsTheStart() {
    QVERIFY(WriteNetworkFile("<Group>10.0.0.1</Group>"));
    QProcess process;
    Prepare(process, {QStringLiteral("--headless"), QStringLiteral("--port"),
                      QString::number(FreeUdpPort())});
    process.setWorkingDirectory(m_dir->path());
    process.start();
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(Err(process),
             QStringLiteral("tavelin: The network settings cannot be used. 10.0.0.1 is "
                            "not a multicast group: a group lies in 224.0.0.0/4 "
                            "(IPv4) or ff00::/8 (IPv6).\n"));
  }

  void statusLinesOnRequest() {
    const quint16 port = FreeUdpPort();
    QProcess process;
    Prepare(process, {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                      QStringLiteral("--status-interval"), QStringLiteral("1")});
    process.start();
    QString err;
    // Each poll empties the channel, so the pieces are added up in `err` inside the condition. At
    // one line a second the quiet time shows up after the first lines, which leaves at least two
    // lines to check below.
    QTRY_VERIFY_WITH_TIMEOUT((err += Err(process)).contains(QStringLiteral("no data for")), 6000);
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(err));
    for (const QString& line : lines) {
      QVERIFY2(line.startsWith(QStringLiteral("Listening on UDP port %1").arg(port)),
               qPrintable(line));
      QVERIFY2(line.contains(QStringLiteral("Received 0")), qPrintable(line));
    }
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(Out(process).startsWith(QStringLiteral("received=0 played=0 dropped=0 ")));
  }

  // LC_ALL=C overrides the LANG that Prepare() sets, so the child runs in a locale without UTF-8
  // while its output is still decoded as UTF-8.
  void listsDevicesInUtf8() {
    QProcess process;
    // Whatever the locale, the names go out as UTF-8.
    Prepare(process, {QStringLiteral("--list-devices")}, {QStringLiteral("LC_ALL=C")});
    process.start();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    // One line for each sink, with number, id and description separated by tabs. These are the
    // three forms that --device takes, and the comparison also fixes the order and the numbering
    // from 0.
    QString expected;
    for (size_t i = 0; i < m_server.Sinks().size(); ++i) {
      const NullSink& sink = m_server.Sinks()[i];
      expected +=
          QStringLiteral("%1\t%2\t%3\n")
              .arg(i)
              .arg(QString::fromStdString(sink.name), QString::fromStdString(sink.description));
    }
    QCOMPARE(Out(process), expected);
  }

  // Exit code 2 goes with a command line that cannot be understood, such as --port http, and 1
  // with a valid one that cannot be carried out. 65536 is a number and therefore gets 1.
  void exitsAtOnce_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("holdPort");
    QTest::addColumn<int>("code");
    // On standard error unless the code is 0; {port} stands for the port of the row.
    QTest::addColumn<QString>("message");
    const QStringList none;
    const QStringList headless{"--headless", "--port", "{port}"};
    QTest::newRow("version") << QStringList{"--version"} << none << false << 0
                             << "tavelin 1.0.0.1\n";
    QTest::newRow("help") << QStringList{"--help"} << none << false << 0
                          << "--status-interval <seconds>";
    QTest::newRow("port out of range")
        << QStringList{"--headless", "--port", "65536"} << none << false << 1
        << "tavelin: \"65536\" is not a usable UDP port number. Enter a number from 1 to "
           "65535.\n";
    QTest::newRow("no port anywhere") << QStringList{"--headless"} << none << false << 1
                                      << "tavelin: Enter a UDP port number from 1 to 65535.\n";
    QTest::newRow("port taken") << headless << none << true << 1
                                << "tavelin: Cannot use UDP port {port}: Address already in use\n";
    QTest::newRow("device missing")
        << headless + QStringList{"--device", "tavelin_x"} << none << false << 1
        << "tavelin: There is no output device \"tavelin_x\"; --list-devices prints those "
           "there are.\n";
    // Devices are numbered from 0 and the test's sinks are 0 to 2, so 3 is the first number
    // without a device.
    QTest::newRow("device number out of range")
        << headless + QStringList{"--device", "3"} << none << false << 1
        << "tavelin: There is no output device \"3\"";
    // The backend is pinned to pulse, so that the program cannot turn to another sound system when
    // the socket path leads nowhere.
    QTest::newRow("no sound server")
        << headless << QStringList{"PULSE_SERVER=unix:/nonexistent/native", "TAVELIN_BACKEND=pulse"}
        << false << 1
        << "tavelin: The output device number 0 could not be opened. The sound server cannot "
           "be reached.";
    QTest::newRow("unknown option") << headless + QStringList{"--volume", "3"} << none << false << 2
                                    << "tavelin: Unknown option 'volume'.\n";
    QTest::newRow("bad value") << QStringList{"--headless", "--port", "http"} << none << false << 2
                               << "tavelin: --port wants a number, not \"http\".\n";
    QTest::newRow("bad network option")
        << headless + QStringList{"--channels", "3"} << none << false << 2
        << "tavelin: --channels: The channels must be 1 (mono) or 2 (stereo), not \"3\".\n";
    QTest::newRow("backend not built")
        << headless + QStringList{"--backend", "oss"} << none << false << 2
        << "tavelin: --backend: \"oss\" is not a sound system this program was built with.\n";
  }
  void exitsAtOnce() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, holdPort);
    QFETCH(int, code);
    QFETCH(QString, message);
    QUdpSocket holder;
    // Port 0 lets the kernel pick a free port, and DontShareAddress makes the child's own bind
    // fail as long as the holder stays open. The number is read before the possible close(), since
    // a closed socket reports port 0.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const QString port = QString::number(holder.localPort());
    if (!holdPort) holder.close();
    arguments.replaceInStrings(QStringLiteral("{port}"), port);
    message.replace(QStringLiteral("{port}"), port);

    QProcess process;
    Prepare(process, arguments, environment);
    process.start();
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitCode(), code);
    const QString shown = code == 0 ? Out(process) : Err(process);
    // A refusal must begin with the expected text. With code 0 it may stand anywhere, because the
    // help row names one option from the middle of the output.
    QVERIFY2(shown.startsWith(message) || (code == 0 && shown.contains(message)),
             qPrintable(shown));
    // Refusals leave standard output empty, so a script that reads it never takes an error for a
    // result.
    if (code != 0) QCOMPARE(Out(process), QString());
  }

 private:
  // Wraps `body` in the root element and returns false when the file cannot be opened or nothing
  // is written. The file is closed on return, so a child started afterwards sees it complete,
  // provided its working directory is m_dir.
  [[nodiscard]] bool WriteNetworkFile(const char* body) const {
    QFile file(m_dir->filePath(QStringLiteral("network.xml")));
    return file.open(QIODevice::WriteOnly) &&
           file.write(QByteArray("<Network>") + body + "</Network>\n") > 0;
  }

  PrivatePulseServer m_server;
  std::unique_ptr<TempCurrentDir> m_dir;
  // Raised before each use, so the first block has seed 401. The monitors go on recording from
  // test to test, and a repeated block could be found in the wrong place.
  uint32_t m_seed = 400;  // every block of the run distinct
};

// The test needs an event loop for its waits and processes but no window, so it runs without a
// display as well.
QTEST_GUILESS_MAIN(HeadlessTest)
#include "tst_headless.moc"
