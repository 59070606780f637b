// ReadDecimalPrefix (shared by the port box and DeviceID) and SelectionForDeviceId.

#include <QtTest>
#include <limits>

#include "settings/settings.h"

using namespace Qt::StringLiterals;

namespace {
constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();
}  // namespace

// Qt Test runs each test slot once per row of the slot named like it with _data appended.
class TestDecimalPrefix : public QObject {
  Q_OBJECT

 private slots:
  void readDecimalPrefix_data();
  void readDecimalPrefix();
  void selectionForDeviceId_data();
  void selectionForDeviceId();
};

void TestDecimalPrefix::readDecimalPrefix_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("expected");

  QTest::newRow("empty") << QString() << 0;
  QTest::newRow("only spaces") << u"   "_s << 0;
  QTest::newRow("word") << u"abc"_s << 0;
  QTest::newRow("plain") << u"5000"_s << 5000;
  // Reading stops at the first character that is no digit and keeps the value so far; without any
  // digit the result is 0.
  QTest::newRow("digits then letters") << u"12abc"_s << 12;
  QTest::newRow("leading zeros") << u"0080"_s << 80;
  QTest::newRow("many leading zeros") << u"000000000000000000042"_s << 42;
  // No port range is applied at this level.
  QTest::newRow("above 16 bits") << u"70000"_s << 70000;
  QTest::newRow("leading white space") << u" \t\r\n42"_s << 42;
  // U+3000 lies outside ASCII but is skipped like other leading white space.
  QTest::newRow("ideographic space") << u"\u300042"_s << 42;
  QTest::newRow("inner space ends") << u"12 34"_s << 12;
  QTest::newRow("trailing space") << u"42 "_s << 42;
  QTest::newRow("plus") << u"+7"_s << 7;
  QTest::newRow("minus") << u"-7"_s << -7;
  QTest::newRow("sign alone") << u"-"_s << 0;
  // A digit must follow the sign directly.
  QTest::newRow("space after sign") << u"- 7"_s << 0;
  QTest::newRow("two signs") << u"+-7"_s << 0;
  QTest::newRow("decimal point ends") << u"1.9"_s << 1;
  // The leading 0 is the whole number, since x ends it.
  QTest::newRow("hex is not read") << u"0x10"_s << 0;
  // U+FF15 and U+FF10 are the full-width 5 and 0; digits count by their decimal value, whatever
  // the script.
  QTest::newRow("full-width") << u"\uff15\uff10\uff10\uff10"_s << 5000;
  QTest::newRow("full-width after minus") << u"-\uff17"_s << -7;
  // U+FF0D is not taken as a sign, so reading ends before the 7.
  QTest::newRow("full-width minus is no sign") << u"\uff0d7"_s << 0;
  QTest::newRow("arabic-indic") << u"\u0664\u0662"_s << 42;
  QTest::newRow("devanagari") << u"\u096a\u0968"_s << 42;
  QTest::newRow("mixed scripts") << u"1\uff123"_s << 123;
  // U+00B2 is a superscript two, which Unicode does not class as a decimal digit.
  QTest::newRow("superscript is no digit") << u"\u00b2"_s << 0;
  QTest::newRow("int max") << u"2147483647"_s << kMax;
  // One past the limit stays at the limit instead of wrapping round to a negative number.
  QTest::newRow("int max + 1 saturates") << u"2147483648"_s << kMax;
  QTest::newRow("int min") << u"-2147483648"_s << kMin;
  QTest::newRow("int min - 1 saturates") << u"-2147483649"_s << kMin;
  QTest::newRow("huge") << u"99999999999999999999999999"_s << kMax;
  QTest::newRow("huge negative") << u"-99999999999999999999999999"_s << kMin;
  // Forty full-width nines: saturation holds for other scripts too.
  QTest::newRow("huge full-width") << QString(40, QChar(0xff19)) << kMax;
}

void TestDecimalPrefix::readDecimalPrefix() {
  QFETCH(QString, text);
  QFETCH(int, expected);
  QCOMPARE(ReadDecimalPrefix(text), expected);
}

void TestDecimalPrefix::selectionForDeviceId_data() {
  QTest::addColumn<int>("deviceId");
  QTest::addColumn<int>("deviceCount");
  QTest::addColumn<int>("expected");

  // An id is a zero-based index: with 2 devices, 0 and 1 are returned unchanged and anything else
  // gives -1.
  QTest::newRow("first") << 0 << 2 << 0;
  QTest::newRow("last") << 1 << 2 << 1;
  QTest::newRow("one past the list") << 2 << 2 << -1;
  QTest::newRow("beyond the list") << 7 << 2 << -1;
  QTest::newRow("negative") << -1 << 2 << -1;
  QTest::newRow("int min") << kMin << 2 << -1;
  QTest::newRow("int max") << kMax << 2 << -1;
  // Without devices even 0 is out of range.
  QTest::newRow("empty list") << 0 << 0 << -1;
}

void TestDecimalPrefix::selectionForDeviceId() {
  QFETCH(int, deviceId);
  QFETCH(int, deviceCount);
  QFETCH(int, expected);
  QCOMPARE(SelectionForDeviceId(deviceId, deviceCount), expected);
}

QTEST_GUILESS_MAIN(TestDecimalPrefix)
#include "tst_decimalprefix.moc"
