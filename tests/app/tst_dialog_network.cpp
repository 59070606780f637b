// The dialog's network choices over the scripted output backend and real UDP sockets: the
// Network entry and its dialog, Save with the second file beside an unchanged setting.xml,
// "Play only from this sender", and a Start that the saved choices refuse.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "app/command_line.h"
#include "app/network_dlg.h"
#include "dialog_fixture.h"
#include "settings/network_settings.h"
#include "settings/settings.h"

// Needed for the test data column that holds the choices of a row.
Q_DECLARE_METATYPE(NetworkSettings)

namespace {

// Compared byte for byte, so the single quotes in the declaration, the one line break and the
// missing one at the end all count. Port 5000 and device 1 are what the Save test enters.
const QByteArray kSettingBytes =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<Setting><PortNo>5000</PortNo><DeviceID>1</DeviceID></Setting>";

QByteArray FileBytes(const QString& name) {
  QFile file(name);
  // A file that cannot be opened reads as empty, so a missing setting.xml fails the comparison
  // instead of stopping the test.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends from `from`, an address of 127.0.0.0/8, to 127.0.0.1.
void SendFrom(const QHostAddress& from, quint16 port, const std::vector<char>& bytes) {
  QUdpSocket sender;
  // QVERIFY returns from this helper only. A failed bind marks the test as failed, but the caller
  // goes on to its next line.
  QVERIFY(sender.bind(from, 0));
  sender.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                       port);
}

}  // namespace

// Each test makes its own FakeRow before its first dialog. Locals are destroyed in reverse order,
// so the backend is still there while the dialog shuts down.
class DialogNetworkTest : public QObject {
  Q_OBJECT

 private slots:
  // From the context menu; a bad value is refused with a message and the dialog stays, with
  // that field to mend.
  void networkEntryOpensTheChoices() {
    FakeRow row({u"Fake 0", u"Fake 1"});
    RecordingDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QStringList seen;
    // The network dialog is answered twice. The first pass enters a rate of 7000, which is refused
    // with a message box. The second corrects the rate and accepts. Settings or focus lost between
    // the two show up in the comparisons below.
    ModalDriver driver([&](QWidget* window) {
      if (auto* menu = qobject_cast<QMenu*>(window)) {
        QTest::keyClick(menu, Qt::Key_N);
      } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
        seen << box->text();
        box->accept();
      } else if (auto* network = qobject_cast<CNetworkDlg*>(window)) {
        auto* rate = Child<QComboBox>(network, "rate");
        // seen stays empty until the message box has been recorded, so it tells the first pass
        // from the second.
        if (seen.isEmpty()) {
          Child<QLineEdit>(network, "group")->setText(QStringLiteral("239.1.2.3"));
          Child<QComboBox>(network, "interface")->setCurrentText(QStringLiteral("lo"));
          Child<QLineEdit>(network, "allow")->setText(QStringLiteral("127.0.0.1, ::1"));
          rate->setCurrentText(QStringLiteral("7000"));
        } else {
          // A wrong focus adds an empty string, so the comparison of seen fails later instead of
          // the handler stopping with a window still open.
          seen << (network->focusWidget() == rate ? QStringLiteral("rate focused") : QString());
          rate->setCurrentText(QStringLiteral("48000"));
          Child<QComboBox>(network, "channels")->setCurrentIndex(1);
        }
        network->accept();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&dlg, &event);
    // The dialog takes over the choices once they are accepted, so this also waits for the second
    // pass to finish.
    QTRY_VERIFY(!dlg.Network().IsDefault());
    QCOMPARE(seen, (QStringList{"The sample rate must be a whole number of hertz from 8000 to "
                                "192000, not \"7000\".",
                                "rate focused"}));
    const NetworkSettings expected{.group = "239.1.2.3",
                                   .interfaceName = "lo",
                                   .allow = {"127.0.0.1", "::1"},
                                   .rate = "48000",
                                   .channels = "2"};
    QCOMPARE(dlg.Network(), expected);
  }

  // setting.xml stays as it always was; the network choices go beside it, and only for
  // those who make them.
  void saveKeepsTheChoicesBesideSettingXml_data() {
    QTest::addColumn<bool>("fileBefore");
    QTest::addColumn<NetworkSettings>("choices");
    QTest::addColumn<bool>("fileAfter");
    const NetworkSettings choices{.listen = "::", .allow = {"192.168.1.0/24"}, .rate = "16000"};
    QTest::newRow("defaults, no file") << false << NetworkSettings{} << false;
    QTest::newRow("choices") << false << choices << true;
    // An existing file must be written again even for defaults. If Save skipped it, the old group
    // would come back in the next dialog.
    QTest::newRow("back to the defaults over a file") << true << NetworkSettings{} << true;
  }
  void saveKeepsTheChoicesBesideSettingXml() {
    FakeRow row({u"Fake 0", u"Fake 1"});
    QFETCH(bool, fileBefore);
    QFETCH(NetworkSettings, choices);
    QFETCH(bool, fileAfter);
    const QString networkFile = QString::fromLatin1(kNetworkFileName);
    // Written before the dialog is built, so that the dialog starts from choices it then has to
    // give up.
    if (fileBefore) SaveNetworkSettings({.group = "239.9.9.9"});
    {
      RecordingDialog dlg;
      StartOptions options;
      options.port = QStringLiteral("5000");
      options.device = QStringLiteral("1");
      // Filled by position, so the order must match the members of the options: listen, group,
      // interface, allow, rate, channels.
      options.network = {choices.listen, choices.group, choices.interfaceName,
                         choices.allow,  choices.rate,  choices.channels};
      dlg.ApplyOptions(options);
      Child<QPushButton>(&dlg, "save")->click();
      QCOMPARE(dlg.m_errors, QStringList());
    }
    // The same bytes are expected in all three rows: the network choices must leave no trace in
    // setting.xml.
    QCOMPARE(FileBytes(QString::fromLatin1(kSettingsFileName)), kSettingBytes);
    QCOMPARE(QFileInfo::exists(networkFile), fileAfter);
    // The next dialog starts with them.
    RecordingDialog next;
    // Nothing but the files links the two dialogs, since the first was destroyed at the end of its
    // block.
    QCOMPARE(next.Network(), choices);
  }

  void playOnlyFromThisSender() {
    FakeRow row({u"Fake 0", u"Fake 1"});
    const quint16 port = FreeUdpPort();
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    RecordingDialog dlg;
    QAction* only = dlg.OnlySenderAction();
    QVERIFY(dlg.actions().contains(only));
    QVERIFY(!only->isEnabled());
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);
    QVERIFY(!only->isEnabled());  // nobody has sent yet

    // The three datagrams have lengths of 100, 200 and 300 bytes, so the lengths written to the
    // device tell which of them were played.
    SendFrom(other, port, std::vector<char>(100, 1));
    QTRY_VERIFY(only->isEnabled());
    QVERIFY(
        Child<QLabel>(&dlg, "statusSender")->text().startsWith(QStringLiteral("From 127.0.0.2:")));
    only->trigger();
    // The sender's address is kept without its port, so the same host may go on from another
    // socket.
    QCOMPARE(dlg.Network().allow, QStringList{QStringLiteral("127.0.0.2")});

    // At once: 127.0.0.1 is refused, 127.0.0.2 still plays.
    SendFrom(QHostAddress::LocalHost, port, std::vector<char>(200, 1));
    // Waiting for the refusal makes sure that the 200 bytes were dealt with before the next
    // datagram is sent.
    QTRY_COMPARE(Child<QLabel>(&dlg, "statusCounter6")->text(), QStringLiteral("Refused 1"));
    SendFrom(other, port, std::vector<char>(300, 1));
    // The missing 200 shows that the refused datagram did not get as far as the device.
    QTRY_COMPARE(row.fake.WrittenLengths(), (std::vector<uint32_t>{100, 300}));

    Child<QPushButton>(&dlg, "stop")->click();
    // The entry goes back to disabled with the run, although there was a sender.
    QVERIFY(!only->isEnabled());
  }

  void startRefusedBySavedChoices() {
    FakeRow row({u"Fake 0", u"Fake 1"});
    // SaveNetworkSettings takes the rate as text and writes it without a range check, so a value
    // the network dialog would refuse can still reach Start from a file.
    SaveNetworkSettings({.rate = "7000"});
    RecordingDialog dlg;
    // A good port, so that the network choices are the one thing Start can object to.
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(FreeUdpPort()));
    Child<QPushButton>(&dlg, "start")->click();
    // A headline, then the same sentence that the network dialog gives for this rate.
    QCOMPARE(dlg.m_errors, QStringList{QStringLiteral(
                               "The network settings cannot be used.\nThe sample rate must be a "
                               "whole number of hertz from 8000 to 192000, not \"7000\".")});
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);
    QCOMPARE(row.fake.Calls(), std::vector<std::string>{"list"});  // no device was opened
  }
};

QTEST_MAIN(DialogNetworkTest)
#include "tst_dialog_network.moc"
