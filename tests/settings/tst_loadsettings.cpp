// LoadSettings: what each kind of file yields for the port box and the device list.

#include <QStringEncoder>
#include <QtTest>
#include <optional>

#include "settings/settings.h"
#include "settingstest.h"

using namespace Qt::StringLiterals;

// Lets the test tables hold optional values as columns; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

constexpr int kDeviceCount = 2;  // the device list the loaded DeviceID is applied to
// Differs from -1, which SelectionForDeviceId returns for an id outside the list, so the two
// outcomes cannot be confused.
constexpr int kKeep = -2;        // no DeviceID: the list keeps its selection

// The body goes in as it is, without escaping, so rows can pass entities and must supply
// well-formed XML themselves.
QByteArray InSetting(const QByteArray& body) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n<Setting>" + body + "</Setting>\n";
}

QByteArray Encoded(QStringConverter::Encoding encoding, const QString& text) {
  QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
  // encode returns a lazy object; the conversion to QByteArray on return does the work while the
  // encoder and the text still exist.
  return encoder.encode(text);
}

}  // namespace

// load checks what differing contents yield, down to the resulting list selection; otherWriters
// spells the same two values in many ways and expects the same result each time.
class TestLoadSettings : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_dir.emplace(); }
  void cleanup() { m_dir.reset(); }

  void load_data();
  void load();
  void otherWriters_data();
  void otherWriters();

 private:
  std::optional<TempCurrentDir> m_dir;
};

void TestLoadSettings::load_data() {
  QTest::addColumn<QByteArray>("file");  // a null array: there is no file
  QTest::addColumn<std::optional<QString>>("port");
  QTest::addColumn<std::optional<int>>("deviceId");
  QTest::addColumn<int>("selection");
  const std::optional<QString> noPort;
  const std::optional<int> noDevice;

  QTest::newRow("no file") << QByteArray() << noPort << noDevice << kKeep;
  // Empty but not null, so load() does write a file, of zero bytes.
  QTest::newRow("empty file") << QByteArray("") << noPort << noDevice << kKeep;
  QTest::newRow("not xml") << QByteArray("PortNo=5000\n") << noPort << noDevice << kKeep;
  // Both elements are complete before the missing end tag, yet neither value is kept: an error
  // anywhere discards the whole file.
  QTest::newRow("not well-formed")
      << QByteArray("<Setting><PortNo>5000</PortNo><DeviceID>1</DeviceID>") << noPort << noDevice
      << kKeep;
  QTest::newRow("as saved") << InSetting("<PortNo>5000</PortNo><DeviceID>1</DeviceID>")
                            << std::optional(u"5000"_s) << std::optional(1) << 1;
  // A file that loads but holds neither element gives the same result as no file.
  QTest::newRow("root without children") << InSetting("") << noPort << noDevice << kKeep;
  QTest::newRow("only PortNo") << InSetting("<PortNo>5000</PortNo>") << std::optional(u"5000"_s)
                               << noDevice << kKeep;
  QTest::newRow("only DeviceID") << InSetting("<DeviceID>1</DeviceID>") << noPort
                                 << std::optional(1) << 1;
  // The port is kept as text, exactly as written; words, trailing letters and out-of-range numbers
  // in the rows below come through unchanged.
  QTest::newRow("port word") << InSetting("<PortNo>http</PortNo><DeviceID>0</DeviceID>")
                             << std::optional(u"http"_s) << std::optional(0) << 0;
  QTest::newRow("port 12abc") << InSetting("<PortNo>12abc</PortNo><DeviceID>0</DeviceID>")
                              << std::optional(u"12abc"_s) << std::optional(0) << 0;
  // An element without text still counts as present: the optional holds an empty string, unlike
  // the rows where PortNo is absent.
  QTest::newRow("port empty") << InSetting("<PortNo></PortNo><DeviceID>0</DeviceID>")
                              << std::optional(QString()) << std::optional(0) << 0;
  QTest::newRow("port empty element") << InSetting("<PortNo/><DeviceID>0</DeviceID>")
                                      << std::optional(QString()) << std::optional(0) << 0;
  QTest::newRow("port full-width")
      << InSetting(u"<PortNo>\uff15\uff10\uff10\uff10</PortNo><DeviceID>0</DeviceID>"_s.toUtf8())
      << std::optional(u"\uff15\uff10\uff10\uff10"_s) << std::optional(0) << 0;
  QTest::newRow("port out of range")
      << InSetting("<PortNo>99999999999</PortNo><DeviceID>0</DeviceID>")
      << std::optional(u"99999999999"_s) << std::optional(0) << 0;
  // The surrounding spaces stay and &amp; is decoded to &. Without a DeviceID the list keeps its
  // selection.
  QTest::newRow("port with spaces and entities")
      << InSetting("<PortNo> 50&amp;00 </PortNo>") << std::optional(u" 50&00 "_s) << noDevice
      << kKeep;
  // Unlike the port, the device is turned into a number: a word or an empty element gives 0, which
  // selects the first device.
  QTest::newRow("device word") << InSetting("<PortNo>1</PortNo><DeviceID>usb</DeviceID>")
                               << std::optional(u"1"_s) << std::optional(0) << 0;
  // Leading digits count and the rest is dropped, so 1abc gives 1.
  QTest::newRow("device 1abc") << InSetting("<PortNo>1</PortNo><DeviceID>1abc</DeviceID>")
                               << std::optional(u"1"_s) << std::optional(1) << 1;
  QTest::newRow("device empty") << InSetting("<PortNo>1</PortNo><DeviceID></DeviceID>")
                                << std::optional(u"1"_s) << std::optional(0) << 0;
  QTest::newRow("device full-width")
      << InSetting(u"<PortNo>1</PortNo><DeviceID>\uff11</DeviceID>"_s.toUtf8())
      << std::optional(u"1"_s) << std::optional(1) << 1;
  // The value saturates at the int maximum, which lies outside the list of 2, so the selection is
  // -1.
  QTest::newRow("device above int range")
      << InSetting("<PortNo>1</PortNo><DeviceID>99999999999</DeviceID>") << std::optional(u"1"_s)
      << std::optional(2147483647) << -1;
  // Written as a subtraction because 2147483648 does not fit in int; negating it directly would
  // give the optional a wider type.
  QTest::newRow("device below int range")
      << InSetting("<PortNo>1</PortNo><DeviceID>-99999999999</DeviceID>") << std::optional(u"1"_s)
      << std::optional(-2147483647 - 1) << -1;
  // The loaded id stays 7; only applying it to the list of 2 devices turns it into -1.
  QTest::newRow("device beyond the list") << InSetting("<PortNo>1</PortNo><DeviceID>7</DeviceID>")
                                          << std::optional(u"1"_s) << std::optional(7) << -1;
  QTest::newRow("device negative") << InSetting("<PortNo>1</PortNo><DeviceID>-1</DeviceID>")
                                   << std::optional(u"1"_s) << std::optional(-1) << -1;
  // The last element of a name wins, here 6000 over 5000.
  QTest::newRow("two PortNo")
      << InSetting("<PortNo>5000</PortNo><PortNo>6000</PortNo><DeviceID>1</DeviceID>")
      << std::optional(u"6000"_s) << std::optional(1) << 1;
  QTest::newRow("two DeviceID")
      << InSetting("<PortNo>5000</PortNo><DeviceID>1</DeviceID><DeviceID>0</DeviceID>")
      << std::optional(u"5000"_s) << std::optional(0) << 0;
  QTest::newRow("DeviceID before PortNo")
      << InSetting("<DeviceID>1</DeviceID><PortNo>5000</PortNo>") << std::optional(u"5000"_s)
      << std::optional(1) << 1;
  // The name of the root element does not matter.
  QTest::newRow("other root name")
      << QByteArray("<Config><PortNo>5000</PortNo><DeviceID>1</DeviceID></Config>")
      << std::optional(u"5000"_s) << std::optional(1) << 1;
  // Depth does not matter either. The three ports come in the order 1, 2, 3, so 3 is kept, though
  // it is nested deeper than 2.
  QTest::newRow("nested at any depth, document order")
      << QByteArray(
             "<a><b><PortNo>1</PortNo></b><PortNo>2</PortNo>"
             "<c><d><PortNo>3</PortNo><DeviceID>1</DeviceID></d></c></a>")
      << std::optional(u"3"_s) << std::optional(1) << 1;
  // Element names must match in case, so none of these three counts.
  QTest::newRow("name differs in case")
      << InSetting("<portno>5000</portno><DEVICEID>1</DEVICEID><Deviceid>1</Deviceid>") << noPort
      << noDevice << kKeep;
  // The variants come after the real elements, so matching without regard to case would let them
  // win as the last ones.
  QTest::newRow("case variants beside the real ones")
      << InSetting(
             "<PortNo>5000</PortNo><PORTNO>6000</PORTNO><DeviceID>1</DeviceID>"
             "<deviceid>0</deviceid>")
      << std::optional(u"5000"_s) << std::optional(1) << 1;
  // The prefix is part of the name that is compared: x:PortNo is not PortNo.
  QTest::newRow("prefixed name is another name")
      << QByteArray("<Setting xmlns:x='urn:x'><x:PortNo>5000</x:PortNo></Setting>") << noPort
      << noDevice << kKeep;
  QTest::newRow("attribute is no element")
      << QByteArray("<Setting PortNo='5000' DeviceID='1'/>") << noPort << noDevice << kKeep;
}

void TestLoadSettings::load() {
  QFETCH(QByteArray, file);
  QFETCH(std::optional<QString>, port);
  QFETCH(std::optional<int>, deviceId);
  QFETCH(int, selection);
  // A null array skips the write, which leaves the folder without a settings file.
  if (!file.isNull()) QVERIFY(WriteFile(m_dir->filePath(kSettingsFileName), file));

  const LoadedSettings loaded = LoadSettings();

  QCOMPARE(loaded.portText, port);
  QCOMPARE(loaded.deviceId, deviceId);
  // SelectionForDeviceId is asked only when an id was loaded; otherwise the row expects kKeep.
  QCOMPARE(loaded.deviceId ? SelectionForDeviceId(*loaded.deviceId, kDeviceCount) : kKeep,
           selection);
}

void TestLoadSettings::otherWriters_data() {
  QTest::addColumn<QByteArray>("file");
  // The indentation mixes a tab and spaces on purpose for these rows: white space between elements
  // must not affect the values.
  const QString lines[] = {u"<?xml version=\"1.0\" encoding=\"%1\"?>"_s, u"<Setting>"_s,
                           u"\t<PortNo>5000</PortNo>"_s, u"    <DeviceID>2</DeviceID>"_s,
                           u"</Setting>"_s};
  // Fills the encoding name into the declaration, the only line with a %1, and ends each line, the
  // last included, with `lineEnd`.
  const auto text = [&](const QString& encoding, const QString& lineEnd) {
    QStringList list(std::begin(lines), std::end(lines));
    list[0] = list[0].arg(encoding);
    return list.join(lineEnd) + lineEnd;
  };

  QTest::newRow("utf-8 without bom") << text(u"UTF-8"_s, u"\n"_s).toUtf8();
  QTest::newRow("utf-8 with bom") << Encoded(QStringConverter::Utf8, text(u"UTF-8"_s, u"\n"_s));
  // The declaration says only UTF-16; the byte order mark written by Encoded tells which order it
  // is.
  QTest::newRow("utf-16le with bom")
      << Encoded(QStringConverter::Utf16LE, text(u"UTF-16"_s, u"\n"_s));
  // Also uses CRLF line ends, so both variations are met in one file.
  QTest::newRow("utf-16be with bom")
      << Encoded(QStringConverter::Utf16BE, text(u"UTF-16"_s, u"\r\n"_s));
  QTest::newRow("crlf") << text(u"UTF-8"_s, u"\r\n"_s).toUtf8();
  QTest::newRow("single-quoted declaration, no line breaks") << QByteArray(
      "<?xml version='1.0' encoding='UTF-8'?><Setting><PortNo>5000</PortNo>"
      "<DeviceID>2</DeviceID></Setting>");
  QTest::newRow("no declaration") << QByteArray(
      "<Setting><PortNo>5000</PortNo><DeviceID>2</DeviceID></Setting>");
  QTest::newRow("standalone declaration") << QByteArray(
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
      "<Setting><PortNo>5000</PortNo><DeviceID>2</DeviceID></Setting>");
  // The comment inside DeviceID must not become part of its value: the text around it still reads
  // as 2.
  QTest::newRow("comments and a processing instruction") << QByteArray(
      "<?xml version=\"1.0\"?>\n<!-- written by hand -->\n<?editor x?>\n"
      "<Setting>\n  <!-- the port -->\n  <PortNo>5000</PortNo>\n"
      "  <DeviceID>2<!-- third --></DeviceID>\n</Setting>\n<!-- end -->\n");
  // Character data in a CDATA section counts like ordinary text.
  QTest::newRow("cdata") << QByteArray(
      "<Setting><PortNo><![CDATA[5000]]></PortNo><DeviceID>2</DeviceID></Setting>");
}

void TestLoadSettings::otherWriters() {
  QFETCH(QByteArray, file);
  QVERIFY(WriteFile(m_dir->filePath(kSettingsFileName), file));

  const LoadedSettings loaded = LoadSettings();

  QCOMPARE(loaded.portText, std::optional(u"5000"_s));
  // Only the loaded id is compared; applied to a list of kDeviceCount devices, 2 would already be
  // one past the end.
  QCOMPARE(loaded.deviceId, std::optional(2));
}

QTEST_GUILESS_MAIN(TestLoadSettings)
#include "tst_loadsettings.moc"
