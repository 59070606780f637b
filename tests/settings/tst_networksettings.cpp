// The network file: what Save writes and Load reads back, how Load reads a file written by
// hand, and the hostile files it ignores. (Save's way of replacing a file is setting.xml's,
// tested there.)

#include <sys/stat.h>

#include <QtTest>

#include "settings/network_settings.h"
#include "settingstest.h"

using namespace Qt::StringLiterals;

// QFETCH and addColumn pass the settings through QVariant, which needs the type known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(NetworkSettings)

// Lets QCOMPARE show what a load found.
QDebug operator<<(QDebug debug, const NetworkSettings& s) {
  return debug << s.listen << s.group << s.interfaceName << s.allow << s.rate << s.channels;
}

namespace {

const QString kFile = QString::fromLatin1(kNetworkFileName);

NetworkSettings Choices(QString listen, QString group, QString interfaceName, QStringList allow,
                        QString rate, QString channels) {
  // The values are matched by position, and five of the six are plain strings, so two swapped here
  // would still compile and quietly test the wrong fields.
  return {std::move(listen), std::move(group), std::move(interfaceName),
          std::move(allow),  std::move(rate),  std::move(channels)};
}

// The body goes in raw, without escaping, so that a row can hold nested elements.
QByteArray InNetwork(const QByteArray& body) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n<Network>" + body + "</Network>\n";
}

}  // namespace

class TestNetworkSettings : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each data row, so a file saved by one row cannot be what the next row
  // loads.
  void init() { m_dir.emplace(); }
  void cleanup() { m_dir.reset(); }

  void roundTrip_data() {
    QTest::addColumn<NetworkSettings>("settings");
    QTest::newRow("defaults") << NetworkSettings{};
    QTest::newRow("everything") << Choices(u"::"_s, u"239.1.2.3"_s, u"eth0"_s,
                                           {u"192.168.1.0/24"_s, u"::1"_s}, u"48000"_s, u"2"_s);
    // Each value would be lost by some shortcut: a trimmed leading space, unescaped markup,
    // non-ASCII text, or a list of one empty string that comes back as an empty list.
    QTest::newRow("kept as written, even when wrong")
        << Choices(u" 10.0.0.1"_s, u"<&>"_s, u"無線"_s, {u""_s}, u"7"_s, u"three"_s);
  }
  void roundTrip() {
    QFETCH(NetworkSettings, settings);
    SaveNetworkSettings(settings);
    // The optional keeps "no file read" apart from "defaults read": a load that finds nothing
    // fails even the defaults row.
    QCOMPARE(LoadNetworkSettings(), std::optional(settings));
    QCOMPARE(m_dir->entries(), QStringList{kFile});
  }

  void readsByTheRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<NetworkSettings>("settings");
    QTest::newRow("nothing but the root") << InNetwork("") << NetworkSettings{};
    QTest::newRow("the last of each, every Allow in order, at any depth")
        << InNetwork(
               "<Rate>8000</Rate><Allow>10.0.0.0/8</Allow><x><Rate>16000</Rate>"
               "<Allow>::1</Allow></x><Group>239.0.0.1</Group>")
        << Choices({}, u"239.0.0.1"_s, {}, {u"10.0.0.0/8"_s, u"::1"_s}, u"16000"_s, {});
    QTest::newRow("another root, names by their case")
        << QByteArray("<Other><channels>2</channels><Channels>1</Channels></Other>")
        << Choices({}, {}, {}, {}, {}, u"1"_s);
  }
  void readsByTheRules() {
    QFETCH(QByteArray, file);
    QFETCH(NetworkSettings, settings);
    QVERIFY(WriteFile(kFile, file));
    QCOMPARE(LoadNetworkSettings(), std::optional(settings));
  }

  // Refused as setting.xml refuses them: nothing is read from such a file.
  void hostileFileIgnored_data() {
    QTest::addColumn<QByteArray>("file");  // null: a FIFO; "folder": a folder
    const QByteArray rate = "<Network><Rate>48000</Rate></Network>";
    QTest::newRow("document type") << QByteArray("<!DOCTYPE Network>" + rate);
    // The entity names a file that the test does create, holding 48000, so a reader that expanded
    // it would return a rate and fail the row.
    QTest::newRow("external entity") << QByteArray(
        "<!DOCTYPE Network [<!ENTITY e SYSTEM \"secret.txt\">]>"
        "<Network><Rate>&e;</Rate></Network>");
    // The comment marks take 4 + 3 = 7 bytes; subtracting 6 instead makes the file
    // kNetworkMaxBytes + 1 long.
    QTest::newRow("one byte over the bound")
        << rate + "<!--" + QByteArray(kNetworkMaxBytes - rate.size() - 6, 'x') + "-->";
    QTest::newRow("not well-formed") << QByteArray("<Network><Rate>48000</Network>");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a careless
    // load would hang.
    QTest::newRow("fifo") << QByteArray();
    QTest::newRow("folder") << QByteArray("folder");
  }
  void hostileFileIgnored() {
    QFETCH(QByteArray, file);
    QVERIFY(WriteFile(u"secret.txt"_s, "48000"));
    if (file.isNull())
      QCOMPARE(::mkfifo(kNetworkFileName, 0600), 0);
    else if (file == "folder")
      QVERIFY(QDir().mkdir(kFile));
    else
      QVERIFY(WriteFile(kFile, file));
    QCOMPARE(LoadNetworkSettings(), std::nullopt);
  }

  void atTheBoundIsRead() {
    const QByteArray rate = "<Network><Rate>48000</Rate></Network>";
    QVERIFY(WriteFile(kFile,
                      rate + "<!--" + QByteArray(kNetworkMaxBytes - rate.size() - 7, 'x') + "-->"));
    // Guards the arithmetic above: a file that came out shorter would pass without testing the
    // bound.
    QCOMPARE(QFileInfo(kFile).size(), kNetworkMaxBytes);
    QCOMPARE(LoadNetworkSettings()->rate, u"48000"_s);
  }

 private:
  std::optional<TempCurrentDir> m_dir;
};

QTEST_GUILESS_MAIN(TestNetworkSettings)
#include "tst_networksettings.moc"
