// The main dialog over a private sound server, PulseAudio or PipeWire as
// TAVELIN_TEST_SERVER names it: what it lists, where datagrams are played, restarting on
// another port, Save and restore, the About box while playing, and a server that goes away.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/about_dlg.h"
#include "dialog_fixture.h"
#include "sound_server.h"

namespace {

constexpr size_t kBlockBytes = 4410;  // 50 ms

// Pumps the event loop until `bytes` show up in `recorder`, for at most five seconds.
bool WaitUntilPlayed(const MonitorRecorder& recorder, const std::vector<char>& bytes) {
  for (int i = 0; i < 200; ++i) {
    // Looks before it waits, so a block that is already recorded costs no delay.
    if (ContainsBytes(recorder.Snapshot(), bytes)) return true;
    // qWait processes events, which the dialog needs to receive datagrams. A plain sleep would
    // hold up the very playback being waited for.
    QTest::qWait(25);
  }
  return false;
}

}  // namespace

// One server and one recorder for each sink serve the whole run, because only the current
// directory is renewed between tests. Qt Test runs the slots in the order of their declaration,
// and the last test depends on that.
class DialogPlaybackTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QByteArray name = qgetenv("TAVELIN_TEST_SERVER");
    // With the variable unset or empty the test runs against "pulse".
    m_server = MakeTestSoundServer(name.isEmpty() ? "pulse" : name.toStdString());
    QVERIFY2(m_server, "TAVELIN_TEST_SERVER names no server this test knows");
    QVERIFY2(m_server->Start(), "the private sound server did not start");
    for (const NullSink& sink : m_server->Sinks()) {
      // Recorders are added in sink order, so m_recorders[i] listens to the sink that the device
      // box shows at index i. The tests rely on this pairing.
      m_recorders.push_back(std::make_unique<MonitorRecorder>(sink.name));
      QVERIFY(m_recorders.back()->Ok());
    }
  }
  void cleanupTestCase() {
    // The recorders go before the server they are connected to. The server pointer is null if
    // initTestCase did not recognise the name, and after the last test Kill is called here a
    // second time.
    m_recorders.clear();
    if (m_server) m_server->Kill();
  }
  // A directory of its own for each test, so settings saved by one are not loaded by the next
  // dialog.
  void init() { m_dir = std::make_unique<TempCurrentDir>(); }
  void cleanup() { m_dir.reset(); }

  void listsSinksInDeviceOrderAndPlaysOnTheChosenOne() {
    RecordingDialog dlg;
    auto* combo = Child<QComboBox>(&dlg, "device");
    QStringList names;
    for (int i = 0; i < combo->count(); ++i) names << combo->itemText(i);
    QStringList expected;
    for (const NullSink& sink : m_server->Sinks())
      expected << QString::fromStdString(sink.description);
    // Order matters as well as content, since a saved device is an index into this list. The box
    // shows the description of a sink, not its name.
    QCOMPARE(names, expected);

    const quint16 port = FreeUdpPort();
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    combo->setCurrentIndex(1);
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors, QStringList());
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);

    std::vector<std::vector<char>> blocks;
    // The recorders live on from test to test, so each test has its own seeds, from 100, 200 or
    // 300 up. A block heard earlier is then not taken for a new one.
    for (uint32_t seed = 100; seed < 103; ++seed) {
      blocks.push_back(TestBlock(kBlockBytes, seed));
      SendDatagram(port, blocks.back());
      // Waits for each block before the next is sent, so a failure points to the datagram that was
      // lost.
      QVERIFY(WaitUntilPlayed(*m_recorders[1], blocks.back()));
    }
    const auto offsets = FindBlocksInOrder(m_recorders[1]->Snapshot(), blocks);
    // A negative offset means that the block was not found at its place in the order.
    QVERIFY(std::all_of(offsets.begin(), offsets.end(), [](long at) { return at >= 0; }));
    // The chosen sink is 1, so 0 and 2 must have stayed without these blocks. Sound sent to all
    // sinks at once would pass the checks above.
    for (size_t other : {size_t{0}, size_t{2}})
      for (const auto& block : blocks)
        QVERIFY(!ContainsBytes(m_recorders[other]->Snapshot(), block));
  }

  void restartListensOnTheNewPortOnly() {
    RecordingDialog dlg;
    const quint16 first = FreeUdpPort();
    auto* port = Child<QLineEdit>(&dlg, "portNo");
    port->setText(QString::number(first));
    Child<QComboBox>(&dlg, "device")->setCurrentIndex(0);
    Child<QPushButton>(&dlg, "start")->click();
    Child<QPushButton>(&dlg, "stop")->click();
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    // Stop must free the port at once, with the dialog still alive.
    QVERIFY(PortIsFree(first));

    const quint16 second = FreeUdpPort();
    // The first port is free again and could be handed out once more, in which case the test would
    // prove nothing.
    QVERIFY(second != first);
    port->setText(QString::number(second));
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors, QStringList());
    QVERIFY(!PortIsFree(second));

    // Sent in this order, the stray block would play before the marker if it were heard.
    const auto stray = TestBlock(kBlockBytes, 200);
    const auto marker = TestBlock(kBlockBytes, 201);
    SendDatagram(first, stray);
    SendDatagram(second, marker);
    // Once the marker is heard, the stray block has had its chance, so its absence needs no
    // waiting time of its own.
    QVERIFY(WaitUntilPlayed(*m_recorders[0], marker));
    QVERIFY(!ContainsBytes(m_recorders[0]->Snapshot(), stray));
  }

  void saveWhileRunningIsRestoredByTheNextDialog() {
    auto dlg = std::make_unique<RecordingDialog>();
    const quint16 inUse = FreeUdpPort();
    auto* port = Child<QLineEdit>(dlg.get(), "portNo");
    auto* combo = Child<QComboBox>(dlg.get(), "device");
    port->setText(QString::number(inUse));
    combo->setCurrentIndex(0);
    Child<QPushButton>(dlg.get(), "start")->click();
    QCOMPARE(dlg->CurrentState(), CTavelinDlg::State::Running);

    // What the boxes show now, not what is in use, is saved.
    port->setText(QStringLiteral("4321"));
    combo->setCurrentIndex(2);
    Child<QPushButton>(dlg.get(), "save")->click();
    QCOMPARE(dlg->m_errors, QStringList());
    QCOMPARE(dlg->CurrentState(), CTavelinDlg::State::Running);
    // The first dialog is gone before the next is built, so the values can only come from the
    // saved file.
    dlg.reset();

    RecordingDialog next;
    QCOMPARE(Child<QLineEdit>(&next, "portNo")->text(), QStringLiteral("4321"));
    QCOMPARE(Child<QComboBox>(&next, "device")->currentIndex(), 2);
  }

  void aboutBoxIsModalWhileDatagramsPlay() {
    RecordingDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const quint16 port = FreeUdpPort();
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    Child<QComboBox>(&dlg, "device")->setCurrentIndex(2);
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);

    bool modal = false;
    bool playedMeanwhile = false;
    // Runs while the About box is open. Both flags start as false and are set here, so a box that
    // did not appear fails the checks after trigger.
    ModalDriver driver([&](QWidget* window) {
      auto* about = qobject_cast<CAboutDlg*>(window);
      if (!about) return;
      // A modal flag alone does not show that the box blocks the others, so it must also be the
      // active modal window.
      modal = about->isModal() && QApplication::activeModalWidget() == about;
      playedMeanwhile = true;
      // Three blocks are sent, and the loop ends at the first that is not heard. The flag is true
      // at the end only if all three were played.
      for (uint32_t seed = 300; seed < 303 && playedMeanwhile; ++seed) {
        const auto block = TestBlock(kBlockBytes, seed);
        SendDatagram(port, block);
        playedMeanwhile = WaitUntilPlayed(*m_recorders[2], block);
      }
      // Reached whether or not the blocks were heard, because trigger does not return until the
      // box ends.
      about->accept();
    });
    dlg.AboutAction()->trigger();  // returns when the About box has ended
    QVERIFY(modal);
    QVERIFY(playedMeanwhile);
  }

  // Last: it takes the server away.
  void startFailsWhenTheServerIsGone() {
    // Built while the server still runs, or the list would be empty and index 1 could not be
    // selected.
    RecordingDialog dlg;
    const quint16 port = FreeUdpPort();
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    Child<QComboBox>(&dlg, "device")->setCurrentIndex(1);
    m_recorders.clear();
    // The server goes after the device is chosen and before Start, so the dialog still shows a
    // device that can no longer be opened.
    m_server->Kill();
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors.size(), 1);
    // The description is still to be had after Kill, as the list of sinks belongs to the test's
    // own server object.
    const QString expectedName = QString::fromStdString(m_server->Sinks()[1].description);
    QVERIFY2(dlg.m_errors[0].contains(expectedName), qPrintable(dlg.m_errors[0]));
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    QVERIFY(PortIsFree(port));
    QVERIFY(Child<QPushButton>(&dlg, "start")->isEnabled());
  }

 private:
  // Members are destroyed in reverse order, so the recorders go before the server here as well.
  std::unique_ptr<TestSoundServer> m_server;
  std::vector<std::unique_ptr<MonitorRecorder>> m_recorders;
  std::unique_ptr<TempCurrentDir> m_dir;
};

QTEST_MAIN(DialogPlaybackTest)
#include "tst_dialog_playback.moc"
