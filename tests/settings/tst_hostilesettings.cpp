// LoadSettings on hostile files: refused like a file that cannot be loaded, no other file read,
// and no more time, reading or memory than a normal load of a file at the size bound.

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QtTest>

#include "settings/settings.h"
#include "settingstest.h"

using namespace Qt::StringLiterals;

namespace {

// Valid on its own, so a row that adds something to it is refused for the addition, not for these
// elements.
const QByteArray kSettings = "<Setting><PortNo>5000</PortNo><DeviceID>2</DeviceID></Setting>";

// The settings above, padded with a comment to exactly `size` bytes.
QByteArray Padded(qint64 size) {
  const QByteArray head = kSettings + "<!--";
  // The 3 is the length of the closing "-->". `size` must leave room for it after `head`.
  return head + QByteArray(size - head.size() - 3, 'x') + "-->";
}

// Each level names the one below ten times, so &l9; stands for 10^9 copies of "lol": 3 GB of text
// from a file of less than 1 KB.
QByteArray BillionLaughs() {
  QByteArray dtd = "<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    dtd += "<!ENTITY l" + QByteArray::number(level) + " \"" +
           ("&l" + QByteArray::number(level - 1) + ";").repeated(10) + "\">";
  }
  return "<?xml version='1.0'?><!DOCTYPE Setting [" + dtd +
         "]><Setting><PortNo>&l9;</PortNo></Setting>";
}

QByteArray ExternalEntity(const QByteArray& systemId) {
  return "<!DOCTYPE Setting [<!ENTITY e SYSTEM \"" + systemId +
         "\">]><Setting><PortNo>&e;</PortNo></Setting>";
}

// No nesting here: one entity of 50,000 characters used 10,000 times makes 500 MB from about 80
// KB, so a limit on entity depth alone would not stop it.
QByteArray QuadraticBlowUp() {
  return "<!DOCTYPE Setting [<!ENTITY a \"" + QByteArray(50000, 'a') + "\">]><Setting><PortNo>" +
         QByteArray("&a;").repeated(10000) + "</PortNo></Setting>";
}

// Names of the files opened in one folder, as the kernel reports them.
class OpenWatcher {
 public:
  explicit OpenWatcher(const QString& folder)
      : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        m_watching(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) >= 0) {}
  ~OpenWatcher() { ::close(m_fd); }
  OpenWatcher(const OpenWatcher&) = delete;
  OpenWatcher& operator=(const OpenWatcher&) = delete;

  bool isWatching() const { return m_watching; }
  // Reads until the non-blocking descriptor has nothing left. The events are consumed, so the next
  // call reports only later opens.
  QStringList takeOpened() {
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t size; (size = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // `len` is 0 when the event concerns the folder itself; the name is then empty.
        names << QFile::decodeName(event->len ? event->name : "");
        // Records vary in size: the fixed part is followed by `len` bytes of name, padding
        // included.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  // Must stay ahead of m_watching, whose initialiser uses this descriptor.
  int m_fd = -1;
  bool m_watching = false;
};

qint64 BytesReadSoFar() {  // by this process, through read() and the like
  QFile io(u"/proc/self/io"_s);
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return -1;
}

qint64 PeakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // In KiB on Linux. This is a high-water mark that never falls, so a difference shows only growth
  // beyond the earlier peak.
  return usage.ru_maxrss;
}

enum class Kind { Content, Sparse, Fifo };

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TestHostileSettings : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init and cleanup around every row, so each row starts with a new TempCurrentDir.
  void init() { m_dir.emplace(); }
  void cleanup() { m_dir.reset(); }

  void hostileFile_data();
  void hostileFile();

 private:
  std::optional<TempCurrentDir> m_dir;
};

void TestHostileSettings::hostileFile_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<QByteArray>("file");  // "@DIR@" stands for the row's folder
  QTest::addColumn<bool>("loads");

  QTest::newRow("billion laughs") << Kind::Content << BillionLaughs() << false;
  QTest::newRow("quadratic blow-up") << Kind::Content << QuadraticBlowUp() << false;
  QTest::newRow("external entity, relative name")
      << Kind::Content << ExternalEntity("secret.txt") << false;
  QTest::newRow("external entity, absolute path")
      << Kind::Content << ExternalEntity("@DIR@/secret.txt") << false;
  QTest::newRow("external entity, file url")
      << Kind::Content << ExternalEntity("file://@DIR@/secret.txt") << false;
  // %p; is used inside the document type itself, so the body needs no entity reference to pull the
  // file in.
  QTest::newRow("external parameter entity")
      << Kind::Content
      << QByteArray("<!DOCTYPE Setting [<!ENTITY % p SYSTEM \"secret.txt\"> %p;]>" + kSettings)
      << false;
  QTest::newRow("external document type")
      << Kind::Content << QByteArray("<!DOCTYPE Setting SYSTEM \"secret.txt\">" + kSettings)
      << false;
  // Declares no entity and names no file, yet the valid settings behind it are still not loaded.
  QTest::newRow("harmless document type")
      << Kind::Content << QByteArray("<!DOCTYPE Setting>" + kSettings) << false;
  // This row and the next fix the bound as inclusive: kSettingsMaxBytes loads, one byte more does
  // not.
  QTest::newRow("exactly at the size bound") << Kind::Content << Padded(kSettingsMaxBytes) << true;
  QTest::newRow("one byte over the size bound")
      << Kind::Content << Padded(kSettingsMaxBytes + 1) << false;
  QTest::newRow("256 MiB file") << Kind::Sparse << kSettings << false;
  // Opening a fifo for reading normally blocks until a writer comes, and none does here.
  QTest::newRow("fifo") << Kind::Fifo << QByteArray() << false;
}

void TestHostileSettings::hostileFile() {
  QFETCH(Kind, kind);
  QFETCH(QByteArray, file);
  QFETCH(bool, loads);
  const QString fileName = QString::fromLatin1(kSettingsFileName);
  // The content is a number, so if an entity did pull it in, it would show up as port text.
  QVERIFY(WriteFile(u"secret.txt"_s, "4711"));
  switch (kind) {
    case Kind::Content:
      QVERIFY(WriteFile(fileName, file.replace("@DIR@", QFile::encodeName(m_dir->path()))));
      break;
    case Kind::Sparse: {
      QFile sparse(fileName);
      QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.write(file) == file.size());
      // Growing the file this way writes no data: valid settings at the front, then zeros up to
      // 268,435,456 bytes.
      QVERIFY(sparse.resize(qint64(256) << 20));
      break;
    }
    case Kind::Fifo:
      QCOMPARE(::mkfifo(kSettingsFileName, 0600), 0);
      break;
  }
  // Created only after the files above are written, or their own opens would be reported too.
  OpenWatcher watcher(m_dir->path());
  QVERIFY(watcher.isWatching());
  const qint64 readBefore = BytesReadSoFar();
  const qint64 memoryBefore = PeakMemoryKiB();
  QElapsedTimer timer;
  timer.start();

  const LoadedSettings loaded = LoadSettings();

  const qint64 milliseconds = timer.elapsed();
  const qint64 bytesRead = BytesReadSoFar() - readBefore;
  const qint64 memoryGrowthKiB = PeakMemoryKiB() - memoryBefore;
  qInfo("%lld ms, %lld bytes read, peak memory +%lld KiB", milliseconds, bytesRead,
        memoryGrowthKiB);
  QCOMPARE(loaded.portText, loads ? std::optional(u"5000"_s) : std::nullopt);
  QCOMPARE(loaded.deviceId, loads ? std::optional(2) : std::nullopt);
  // Opening the settings file several times, or not at all, passes; any other name fails.
  for (const QString& name : watcher.takeOpened()) QCOMPARE(name, fileName);
  QVERIFY2(milliseconds < 1000, qPrintable(u"took %1 ms"_s.arg(milliseconds)));
  // The extra 64 KiB leaves room for small reads besides the file, such as the first reading of
  // /proc/self/io, which falls into the difference.
  QVERIFY2(bytesRead <= kSettingsMaxBytes + 64 * 1024,
           qPrintable(u"read %1 bytes"_s.arg(bytesRead)));
  QVERIFY2(memoryGrowthKiB < 64 * 1024,
           qPrintable(u"peak memory grew %1 KiB"_s.arg(memoryGrowthKiB)));

  // The watcher would have seen the secret file opened.
  QCOMPARE(ReadFile(u"secret.txt"_s), QByteArray("4711"));
  // The list holds this one open only, because the loop above already emptied the queue.
  QCOMPARE(watcher.takeOpened(), QStringList{u"secret.txt"_s});
}

QTEST_GUILESS_MAIN(TestHostileSettings)
#include "tst_hostilesettings.moc"
