// The dialog's device box over the scripted output backend: it follows the sound system's
// list, a device named before the list holds it is chosen when it appears, and the command
// line fills the boxes and presses Start.

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include "app/command_line.h"
#include "dialog_fixture.h"
#include "settings/settings.h"

using Devices = std::vector<std::u16string>;
// Lets QTest::addColumn and QFETCH carry a device list as a column of test data.
Q_DECLARE_METATYPE(Devices)

namespace {

QStringList Shown(QWidget* dialog) {
  auto* combo = Child<QComboBox>(dialog, "device");
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Empty when nothing is selected, which is how the tests below check for no choice.
QString Selected(QWidget* dialog) { return Child<QComboBox>(dialog, "device")->currentText(); }

}  // namespace

// There is no init here, because the device list differs from test to test and often from row to
// row. Each test calls UseDevices before it builds a dialog, since the dialog reads the list on
// construction.
class DialogDevicesTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { m_row.reset(); }

  // Device B, index 1 of A, B, C, is selected before each change. The choice follows the name and
  // not the index: after New, A, B it is still B, now at index 2, and when B is gone nothing is
  // selected, rather than whatever took its place.
  void followsTheList_data() {
    QTest::addColumn<Devices>("after");
    QTest::addColumn<bool>("fromThread");
    QTest::addColumn<QString>("selected");
    QTest::newRow("selected one moves") << Devices{u"New", u"A", u"B"} << false << "B";
    QTest::newRow("from the sound system's thread") << Devices{u"B", u"C"} << true << "B";
    QTest::newRow("selected one gone") << Devices{u"A", u"C"} << false << "";
    QTest::newRow("all gone") << Devices{} << true << "";
  }
  void followsTheList() {
    QFETCH(Devices, after);
    QFETCH(bool, fromThread);
    QFETCH(QString, selected);
    UseDevices({u"A", u"B", u"C"});
    RecordingDialog dlg;
    Child<QComboBox>(&dlg, "device")->setCurrentIndex(1);
    // The thread is joined at once, so the two cases differ only in where the notice comes from.
    // Widgets may be touched only on the main thread, so a notice from another one has to reach
    // the dialog through the event loop.
    if (fromThread)
      std::thread([&] { m_fake->ChangeDevices(after); }).join();
    else
      m_fake->ChangeDevices(after);
    QStringList expected;
    for (const auto& name : after) expected << QString::fromStdU16String(name);
    // Retries while events are processed, because the box is not refilled inside ChangeDevices.
    QTRY_COMPARE(Shown(&dlg), expected);
    QCOMPARE(Selected(&dlg), selected);
  }

  // Both changes happen before the event loop runs again, so the dialog may answer them with one
  // read, which then finds all three devices.
  void noticesBeforeTheReadAreOneRead() {
    UseDevices({u"A"});
    RecordingDialog dlg;
    m_fake->ChangeDevices({u"A", u"B"});
    m_fake->ChangeDevices({u"A", u"B", u"C"});
    QTRY_COMPARE(Shown(&dlg).size(), 3);
    // Gives a surplus second read time to happen, so that the count below can catch it.
    QTest::qWait(50);
    const auto calls = m_fake->Calls();
    // One read when the dialog was built and one for both notices together.
    QCOMPARE(std::count(calls.begin(), calls.end(), "list"), 2);
  }

  void savedDeviceWaitsForTheFirstList_data() {
    QTest::addColumn<Devices>("first");
    QTest::addColumn<QString>("selected");
    QTest::newRow("in range") << Devices{u"A", u"B", u"C"} << "C";
    QTest::newRow("out of range") << Devices{u"A", u"B"} << "";
  }
  // With no devices at first, the saved index 2 cannot be applied and is kept for the first list
  // that has entries. In A, B, C it selects C. In A, B it is out of range and is dropped without a
  // choice.
  void savedDeviceWaitsForTheFirstList() {
    QFETCH(Devices, first);
    QFETCH(QString, selected);
    UseDevices({});
    SaveSettings(5000, 2);
    RecordingDialog dlg;
    QCOMPARE(Shown(&dlg), QStringList());
    m_fake->ChangeDevices(first);
    QTRY_COMPARE(Shown(&dlg).size(), static_cast<qsizetype>(first.size()));
    QCOMPARE(Selected(&dlg), selected);

    // Only the first list: later ones keep what is chosen, or nothing.
    Child<QComboBox>(&dlg, "device")->setCurrentIndex(-1);
    // This list has an index 2 again, yet nothing may be selected: the saved index was used up by
    // the first list, even where it did not fit.
    m_fake->ChangeDevices({u"A", u"B", u"C", u"D"});
    QTRY_COMPARE(Shown(&dlg).size(), 4);
    QCOMPARE(Selected(&dlg), QString());
  }

  void commandLineFillsAndStarts_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("opened");
    QTest::newRow("number") << "2" << 2;
    QTest::newRow("name") << "Fake 1" << 1;
    QTest::newRow("number before name") << "0" << 0;
  }
  void commandLineFillsAndStarts() {
    QFETCH(QString, device);
    QFETCH(int, opened);
    UseDevices({u"Fake 0", u"Fake 1", u"Fake 2"});
    // The saved device 1 is there to be overridden. Opening 2 or 0 in the number rows shows that
    // the command line wins over the file.
    SaveSettings(5000, 1);
    const quint16 port = FreeUdpPort();
    RecordingDialog dlg;
    StartOptions options;
    options.port = QString::number(port);
    options.device = device;
    options.start = true;
    options.exact = true;
    // Fills the boxes and the exact-timing entry at once but leaves pressing Start to the event
    // loop, so the state below is first Idle and then Running.
    dlg.ApplyOptions(options);
    QCOMPARE(Child<QLineEdit>(&dlg, "portNo")->text(), QString::number(port));
    QVERIFY(dlg.ExactAction()->isChecked());
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);  // not before the loop runs
    QTRY_COMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);
    QCOMPARE(dlg.m_errors, QStringList());
    QCOMPARE(m_fake->OpenDevice(), opened);
    QVERIFY(!PortIsFree(port));
  }

  void commandLineDeviceNotThere_data() {
    QTest::addColumn<Devices>("first");
    QTest::addColumn<QString>("error");
    QTest::newRow("list without it")
        << Devices{u"Fake 0", u"Fake 1"} << "There is no output device \"Later\".";
    // A server that answers with no devices at all (one that does not answer says so
    // itself: the backend's own tests show that).
    QTest::newRow("no list yet") << Devices{}
                                 << "The output device number 0 could not be opened.\nThe output "
                                    "device does not exist (any more).";
  }
  // A named device that is missing must not be replaced by the saved device 1. The two rows fail
  // differently: with a list the name is reported as unknown, while with an empty list Start goes
  // on to device 0, as it does when nothing is selected, and the open fails.
  void commandLineDeviceNotThere() {
    QFETCH(Devices, first);
    QFETCH(QString, error);
    UseDevices(first);
    SaveSettings(5000, 1);
    RecordingDialog dlg;
    StartOptions options;
    options.device = QStringLiteral("Later");
    options.start = true;
    dlg.ApplyOptions(options);
    // Nothing is selected, neither the saved index nor the first entry.
    QCOMPARE(Selected(&dlg), QString());
    QTRY_COMPARE(dlg.m_errors.size(), 1);
    QCOMPARE(dlg.m_errors[0], error);
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    QCOMPARE(m_fake->OpenDevice(), -1);

    // Chosen once it appears.
    m_fake->ChangeDevices({u"Fake 0", u"Fake 1", u"Later"});
    // The name is still waited for after the failed Start, so a later list that holds it selects
    // it.
    QTRY_COMPARE(Selected(&dlg), QStringLiteral("Later"));
  }

 private:
  // First thing in each row.
  void UseDevices(Devices devices) {
    // cleanup has already dropped the previous row. That matters because make_unique builds the
    // new object before the assignment would destroy an old one.
    m_row = std::make_unique<FakeRow>(std::move(devices));
    m_fake = &m_row->fake;
  }

  std::unique_ptr<FakeRow> m_row;
  FakeWaveBackend* m_fake = nullptr;
};

QTEST_MAIN(DialogDevicesTest)
#include "tst_dialog_devices.moc"
