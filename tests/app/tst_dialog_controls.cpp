// The main dialog over the scripted output backend and real UDP sockets: initial state,
// keyboard, refused Starts, Save failures, the About entry and teardown.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>

#include "app/about_dlg.h"
#include "dialog_fixture.h"

namespace {

// A translation that blanks out one text.
class BlankingTranslator : public QTranslator {
 public:
  explicit BlankingTranslator(QString blanked) : m_blanked(std::move(blanked)) {}
  // QTranslator counts as empty until a catalogue is loaded, and installTranslator returns false
  // for an empty one. Without this override the QVERIFY around the install would fail.
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char*, int) const override {
    // Qt tells the two results apart: a non-null empty string is a found translation that happens
    // to be empty, while a null QString means not found, so the lookup falls through to the source
    // text.
    return QString::fromUtf8(source) == m_blanked ? QStringLiteral("") : QString();
  }

 private:
  QString m_blanked;
};

}  // namespace

// Qt Test runs init and cleanup around each test function and, for those with a _data slot, around
// each row, so no row sees the calls recorded in another. The dialogs are local to the test bodies
// and are gone before cleanup, so the backend outlives the dialog that uses it.
class DialogControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_row = std::make_unique<FakeRow>(std::vector<std::u16string>{u"Fake 0", u"Fake 1", u"Fake 2"});
    // Points into m_row, so it is good only from here until cleanup.
    m_fake = &m_row->fake;
  }
  void cleanup() { m_row.reset(); }

  void opensIdleWithFocusOnPort() {
    RecordingDialog dlg;
    dlg.show();
    // Qt gives keyboard focus only inside an active window, so hasFocus below would be false
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Tavelin"));
    auto* combo = Child<QComboBox>(&dlg, "device");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(2), QStringLiteral("Fake 2"));
    // A QComboBox selects its first entry by itself when it is filled from empty, so -1 means that
    // the dialog cleared the choice.
    QCOMPARE(combo->currentIndex(), -1);
    QVERIFY(Child<QLineEdit>(&dlg, "portNo")->hasFocus());
    QVERIFY(Child<QPushButton>(&dlg, "start")->isEnabled());
    QVERIFY(!Child<QPushButton>(&dlg, "stop")->isEnabled());
    QVERIFY(!dlg.windowIcon().isNull());
  }

  void portBoxTakesTypedDigitsOnly() {
    RecordingDialog dlg;
    auto* port = Child<QLineEdit>(&dlg, "portNo");
    // The keys arrive one at a time and the x, the minus, the space and the plus are dropped,
    // which leaves 5, 0, 0 and 1.
    QTest::keyClicks(port, QStringLiteral("5x0-0 +1"));
    QCOMPARE(port->text(), QStringLiteral("5001"));
  }

  // Ending the dialog by Enter must give Accepted, by Esc or the close box Rejected, whether or
  // not a run is going on. The two Enter rows use different key codes: Key_Return is the main key,
  // Key_Enter the one on the keypad.
  void endingTheDialog_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("result");
    QTest::newRow("enter, idle") << int(Qt::Key_Return) << false << int(QDialog::Accepted);
    QTest::newRow("esc, idle") << int(Qt::Key_Escape) << false << int(QDialog::Rejected);
    QTest::newRow("enter, running") << int(Qt::Key_Enter) << true << int(QDialog::Accepted);
    QTest::newRow("esc, running") << int(Qt::Key_Escape) << true << int(QDialog::Rejected);
    // Key 0 stands for no key: the test body then calls close(), which QDialog turns into a reject
    // while the dialog is visible.
    QTest::newRow("close box, running") << 0 << true << int(QDialog::Rejected);
  }
  void endingTheDialog() {
    QFETCH(int, key);
    QFETCH(bool, running);
    QFETCH(int, result);
    const quint16 port = FreeUdpPort();
    // Held by pointer so that the test can destroy the dialog midway and then look at what was
    // released.
    auto dlg = std::make_unique<RecordingDialog>();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    if (running) {
      Child<QLineEdit>(dlg.get(), "portNo")->setText(QString::number(port));
      Child<QComboBox>(dlg.get(), "device")->setCurrentIndex(1);
      Child<QPushButton>(dlg.get(), "start")->click();
      QCOMPARE(dlg->CurrentState(), CTavelinDlg::State::Running);
      QCOMPARE(m_fake->OpenDevice(), 1);
      // Shows that the run really holds the port. Without it the last check could pass for a
      // dialog that had not bound anything.
      QVERIFY(!PortIsFree(port));
    }
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    // The key is sent to the port box, not to the dialog. A line edit leaves Return and Escape
    // unaccepted, so Qt hands them on to the parent, as happens for a user typing there.
    if (key)
      QTest::keyClick(Child<QLineEdit>(dlg.get(), "portNo"), Qt::Key(key));
    else
      dlg->close();
    // A count of two would mean that the dialog ended itself twice for one key or one close.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dlg->result(), result);
    QVERIFY(!dlg->isVisible());

    // Device and port are checked after destruction, so the checks cover ending and destroying
    // together. They do not say that ending alone releases them.
    dlg.reset();
    // The fake answers -1 when no device is open.
    QCOMPARE(m_fake->OpenDevice(), -1);
    QVERIFY(PortIsFree(port));
  }

  // Each number here would pass if it were cut to 16 bits before the range check: 70000 would
  // become 4464, -1 would become 65535 and 99999999999 would become 59391. Zero is refused as
  // well, although a socket would accept it as "any free port".
  void startRefusesPortOutOfRange_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("70000") << QStringLiteral("70000");
    QTest::newRow("minus one") << QStringLiteral("-1");
    QTest::newRow("beyond 32 bits") << QStringLiteral("99999999999");
    QTest::newRow("a word") << QStringLiteral("port");
  }
  void startRefusesPortOutOfRange() {
    QFETCH(QString, text);
    RecordingDialog dlg;
    // Set by program and not typed, so texts the keyboard filter would stop, such as "-1" and
    // "port", still reach Start.
    Child<QLineEdit>(&dlg, "portNo")->setText(text);
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors.size(), 1);
    // The message has to name the upper limit. The rest of its wording is left open here.
    QVERIFY2(dlg.m_errors[0].contains(QStringLiteral("65535")), qPrintable(dlg.m_errors[0]));
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    QVERIFY(Child<QPushButton>(&dlg, "start")->isEnabled());
    // The single "list" is the read made when the dialog is built. Comparing the whole record also
    // rules out a device that was opened and closed again.
    QCOMPARE(m_fake->Calls(), std::vector<std::string>{"list"});  // no device was opened
  }

  void startReadsTheDecimalPrefix() {
    // Text from a settings file is not filtered; Start reads it as Save would write it.
    const quint16 port = FreeUdpPort();
    RecordingDialog dlg;
    // For port 5001 the text is " +5001abc": the blank and the plus are passed over and reading
    // stops at the first letter, which leaves 5001.
    Child<QLineEdit>(&dlg, "portNo")->setText(QStringLiteral(" +%1abc").arg(port));
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors, QStringList());
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);
    QCOMPARE(m_fake->OpenDevice(), 0);  // nothing selected counts as the first device
    // Being in the Running state is not enough: the port must be the one inside the text, so the
    // socket itself is tested.
    QVERIFY(!PortIsFree(port));
  }

  void startFailsWhenPortIsInUse() {
    QUdpSocket holder;
    // Port 0 lets the system pick a free port, and DontShareAddress keeps a second socket from
    // binding to it as well, so Start is sure to fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    RecordingDialog dlg;
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(holder.localPort()));
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors.size(), 1);
    // The user has to learn which port is taken, so the number must be in the message.
    QVERIFY2(dlg.m_errors[0].contains(QString::number(holder.localPort())),
             qPrintable(dlg.m_errors[0]));
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    // The device opened for it was closed again.
    QCOMPARE(m_fake->Calls(), (std::vector<std::string>{"list", "open 0", "close"}));
    QVERIFY(Child<QPushButton>(&dlg, "start")->isEnabled());
    // Stop must stay disabled, since a failed Start leaves no run to end.
    QVERIFY(!Child<QPushButton>(&dlg, "stop")->isEnabled());
  }

  void startFailsWhenDeviceWillNotOpen() {
    const quint16 port = FreeUdpPort();
    // Holds for each open until it is switched off below. Listing still works, so the dialog can
    // show and select "Fake 2".
    m_fake->FailOpens(true);
    RecordingDialog dlg;
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    Child<QComboBox>(&dlg, "device")->setCurrentIndex(2);
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.m_errors.size(), 1);
    // The message quotes the device by its name, not by its index 2.
    QVERIFY2(dlg.m_errors[0].contains(QStringLiteral("\"Fake 2\"")), qPrintable(dlg.m_errors[0]));
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    // A failed open must not leave the port bound, or the second Start below would find it in use.
    QVERIFY(PortIsFree(port));

    // Once the device opens again, so does Start.
    m_fake->FailOpens(false);
    // The same dialog is used and its boxes are not touched, so this Start has to read the same
    // port and device 2 again.
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);
    QCOMPARE(m_fake->OpenDevice(), 2);
  }

  void failedSaveIsReported() {
    // A directory in the file's place cannot be replaced by a file.
    QVERIFY(QDir().mkdir(QStringLiteral("setting.xml")));
    // The directory is already there when the dialog is built, so opening has to cope with it too,
    // not only Save.
    RecordingDialog dlg;
    Child<QLineEdit>(&dlg, "portNo")->setText(QStringLiteral("5000"));
    Child<QPushButton>(&dlg, "save")->click();
    QCOMPARE(dlg.m_errors.size(), 1);
    // A headline and the layer's own reason below it.
    const QStringList lines = dlg.m_errors[0].split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2 && !lines[1].trimmed().isEmpty(), qPrintable(dlg.m_errors[0]));
    // The failed Save must not have removed or replaced what was in its way.
    QVERIFY(QFileInfo(QStringLiteral("setting.xml")).isDir());
    // The dialog goes on working.
    Child<QPushButton>(&dlg, "start")->click();
    // This run listens on port 5000 as entered above, so the test needs that port to be free on
    // the machine.
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);
  }

  void aboutEntry_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("mnemonic") << QStringLiteral("mnemonic");
    QTest::newRow("context menu") << QStringLiteral("menu");
  }
  // Both ways must end in the same modal About box. What the driver meets is written to seen in
  // order, so one comparison at the end checks the windows, their titles and their sequence.
  void aboutEntry() {
    QFETCH(QString, how);
    RecordingDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QVERIFY(dlg.AboutAction());
    QCOMPARE(dlg.AboutAction()->text(), QStringLiteral("バージョン情報 Tavelin(&A)..."));

    QStringList seen;
    // Each window the driver hands over is answered at once: the menu by the A key, the About box
    // by accepting it. An open modal window would otherwise hold up the test.
    ModalDriver driver([&](QWidget* window) {
      if (auto* menu = qobject_cast<QMenu*>(window)) {
        // Taking entry 0 also checks that About comes first in the menu.
        seen << QStringLiteral("menu:") + menu->actions().value(0)->text();
        QTest::keyClick(menu, Qt::Key_A);
      } else if (auto* about = qobject_cast<CAboutDlg*>(window)) {
        seen << QStringLiteral("about:") + about->windowTitle() +
                    (about->isModal() ? QStringLiteral(":modal") : QString());
        about->accept();
      }
    });
    if (how == QStringLiteral("mnemonic")) {
      QTest::keyClick(Child<QLineEdit>(&dlg, "portNo"), Qt::Key_A, Qt::AltModifier);
    } else {
      // The event carries the point twice, in the dialog's coordinates and on the screen, and both
      // must mean the same spot.
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                              dlg.mapToGlobal(QPoint(5, 5)));
      QCoreApplication::sendEvent(&dlg, &event);
    }
    // Waits for the About box and not just for any entry, because in the menu row the menu is
    // recorded first.
    QTRY_VERIFY(!seen.isEmpty() && seen.last().startsWith(QStringLiteral("about:")));
    QVERIFY(!QApplication::activeModalWidget());
    QStringList expected{QStringLiteral("about:Version Info : Tavelin:modal")};
    if (how == QStringLiteral("menu"))
      expected.prepend(QStringLiteral("menu:") + dlg.AboutAction()->text());
    QCOMPARE(seen, expected);
  }

  void aboutEntryLeftOutWhenItsStringIsEmpty() {
    BlankingTranslator blanking(QStringLiteral("バージョン情報 Tavelin(&A)..."));
    QVERIFY(QCoreApplication::installTranslator(&blanking));
    RecordingDialog dlg;
    // The entry's text is looked up while the dialog is built, so the translator has done its work
    // by now and the checks run without it.
    QCoreApplication::removeTranslator(&blanking);
    QCOMPARE(dlg.AboutAction(), nullptr);
    // The context menu keeps its other entries.
    QCOMPARE(dlg.actions(),
             (QList<QAction*>{dlg.ExactAction(), dlg.NetworkAction(), dlg.OnlySenderAction()}));
  }

  void aboutBoxShowsVersionAndIcon() {
    CAboutDlg about;
    QCOMPARE(Child<QLabel>(&about, "version")->text(), QStringLiteral("Tavelin, Version 1.0.0"));
    QVERIFY(!Child<QLabel>(&about, "icon")->pixmap().isNull());
    // The spy must be in place before the click, since it counts only signals sent after it was
    // made.
    QSignalSpy accepted(&about, &QDialog::accepted);
    Child<QPushButton>(&about, "ok")->click();
    QCOMPARE(accepted.count(), 1);
  }

 private:
  std::unique_ptr<FakeRow> m_row;
  FakeWaveBackend* m_fake = nullptr;
};

QTEST_MAIN(DialogControlsTest)
#include "tst_dialog_controls.moc"
