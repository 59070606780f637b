// SaveSettings: the exact file it writes, and what a failed save leaves behind.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QXmlStreamReader>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <limits>

#include "settings/settings.h"
#include "settingstest.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();
const QByteArray kDeclaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
// Built from kDeclaration, so it must stay below it: constants of one file are initialised in
// order of definition.
const QByteArray kOldFile =
    kDeclaration + "<Setting><PortNo>4000</PortNo><DeviceID>1</DeviceID></Setting>";

// The nodes of a document in order, as readable lines; anything unexpected shows by name.
QStringList Nodes(const QByteArray& bytes) {
  // The start of the document yields a line and its end does not, so a good settings file gives
  // nine: the declaration, three start tags, two texts and three end tags.
  QXmlStreamReader reader(bytes);
  QStringList nodes;
  while (reader.readNext() != QXmlStreamReader::EndDocument && !reader.hasError()) {
    switch (reader.tokenType()) {
      case QXmlStreamReader::StartDocument:
        nodes << u"declaration %1 %2"_s.arg(reader.documentVersion(), reader.documentEncoding());
        break;
      case QXmlStreamReader::StartElement:
        // A "+" after the tag betrays attributes, which the expected lists do not have.
        nodes << u"<%1>%2"_s.arg(reader.name(), reader.attributes().isEmpty() ? u""_s : u"+"_s);
        break;
      case QXmlStreamReader::EndElement:
        nodes << u"</%1>"_s.arg(reader.name());
        break;
      case QXmlStreamReader::Characters:
        // White space between elements counts as text too, so indented output would not match.
        nodes << u"text '%1'"_s.arg(reader.text());
        break;
      default:
        nodes << reader.tokenString();
    }
  }
  // Added last, after the nodes read before the error, so a failed comparison shows how far the
  // document was good.
  if (reader.hasError()) nodes << u"error: "_s + reader.errorString();
  return nodes;
}

// Every file and folder under a directory with its content, to show that nothing changed.
QMap<QString, QByteArray> Snapshot(const QString& dirPath) {
  // The map sorts by relative path, so two snapshots compare equal whatever order the folder is
  // listed in.
  QMap<QString, QByteArray> entries;
  // Hidden entries are included so that a leftover temporary file with a leading dot is noticed.
  QDirIterator it(dirPath, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    entries.insert(QDir(dirPath).relativeFilePath(info.filePath()),
                   info.isDir() ? "(folder)" : ReadFile(info.filePath()));
  }
  return entries;
}

enum class Obstacle { ReadOnlyFolder, FileSizeLimit, MissingFolder, FileInPlaceOfFolder };

// Puts one obstacle in the way of saving to fileName (a path relative to the current directory,
// with the old file there where the obstacle allows one) and takes it away again.
class ScopedObstacle {
 public:
  // Each case sets fileName first and errorNumber when its obstacle stands. If a step fails,
  // errorNumber stays 0 and the test skips instead of failing.
  explicit ScopedObstacle(Obstacle obstacle) : m_obstacle(obstacle) {
    switch (obstacle) {
      case Obstacle::ReadOnlyFolder:
        fileName = u"locked/setting.xml"_s;
        // The old file has to be written before the folder is locked, since nothing can be created
        // in it afterwards.
        if (QDir().mkdir(u"locked"_s) && WriteFile(fileName, kOldFile)) LockFolder();
        break;
      case Obstacle::FileSizeLimit:  // stands in for a full disk: writing fails part-way
        fileName = u"setting.xml"_s;
        // Likewise the old file comes before the limit, which it would exceed.
        if (WriteFile(fileName, kOldFile)) LimitFileSize();
        break;
      case Obstacle::MissingFolder:
        fileName = u"missing/setting.xml"_s;
        errorNumber = ENOENT;
        break;
      case Obstacle::FileInPlaceOfFolder:
        fileName = u"plain/setting.xml"_s;
        // A path that goes through a plain file as if it were a folder fails with ENOTDIR, not
        // ENOENT.
        if (WriteFile(u"plain"_s, "not a folder")) errorNumber = ENOTDIR;
        break;
    }
  }
  ~ScopedObstacle() {
    // The immutable flag goes first, because the mode of an immutable folder cannot be changed.
    // Both must be undone before the temporary folder can be emptied.
    if (m_immutable) SetImmutable(false);
    if (m_obstacle == Obstacle::ReadOnlyFolder) ::chmod("locked", 0755);
    // The limit is lifted before the signal handler returns, so no write can meet the small limit
    // while SIGXFSZ would end the process.
    if (m_obstacle == Obstacle::FileSizeLimit) {
      ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
      std::signal(SIGXFSZ, m_oldHandler);
    }
  }
  // A copy would undo the same obstacle a second time.
  ScopedObstacle(const ScopedObstacle&) = delete;
  ScopedObstacle& operator=(const ScopedObstacle&) = delete;

  QString fileName;     // where to save
  int errorNumber = 0;  // errno whose text the reason must carry; 0 when it could not be set up

 private:
  // Tries a real file instead of looking at the mode bits, which do not bind root.
  static bool CanCreateFileIn(const char* folder) {
    const QByteArray probe = QByteArray(folder) + "/probe";
    const int fd = ::open(probe.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
  }
  // Without write permission; for root, who writes anyway, also immutable (needs ext4 or similar).
  void LockFolder() {
    if (::chmod("locked", 0555) != 0) return;
    // The probe tells the two cases apart: an ordinary user is stopped by the mode with EACCES,
    // while root gets through and needs the flag, which gives EPERM.
    if (!CanCreateFileIn("locked")) {
      errorNumber = EACCES;
    } else if (SetImmutable(true)) {
      // Noted before the second probe, so the destructor clears the flag even if the probe still
      // succeeds and the row is skipped.
      m_immutable = true;
      if (!CanCreateFileIn("locked")) errorNumber = EPERM;
    }
  }
  static bool SetImmutable(bool on) {
    const int fd = ::open("locked", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that one bit changes and the folder's others are kept.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  void LimitFileSize() {
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, which the save
    // can report.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_oldLimit);
    rlimit limit = m_oldLimit;
    // The XML declaration alone is 39 bytes, so the save fails after 16. Only the soft limit
    // drops; the hard one stays, so the destructor may raise it again without privileges.
    limit.rlim_cur = 16;
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) errorNumber = EFBIG;
  }

  Obstacle m_obstacle;
  bool m_immutable = false;
  rlimit m_oldLimit{};
  void (*m_oldHandler)(int) = SIG_DFL;
};

}  // namespace

// Must stand outside the unnamed namespace, as the macro specialises a Qt template at global
// scope.
Q_DECLARE_METATYPE(Obstacle)

class TestSaveSettings : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_dir.emplace(); }
  // Runs after the test function has returned, when its ScopedObstacle is already gone, so the
  // folder is unlocked by the time it is removed.
  void cleanup() { m_dir.reset(); }

  void save_data();
  void save();
  void saveTwice();
  void failedSave_data();
  void failedSave();

 private:
  std::optional<TempCurrentDir> m_dir;
};

void TestSaveSettings::save_data() {
  QTest::addColumn<int>("port");
  QTest::addColumn<int>("device");
  QTest::addColumn<QByteArray>("bytes");

  QTest::newRow("5000, third device")
      << 5000 << 2
      << QByteArray(kDeclaration +
                    "<Setting><PortNo>5000</PortNo><DeviceID>2</DeviceID></Setting>");
  QTest::newRow("zeros")
      << 0 << 0
      << QByteArray(kDeclaration + "<Setting><PortNo>0</PortNo><DeviceID>0</DeviceID></Setting>");
  // Saved as it is: cut to 16 bits it would read 4464, clamped 65535.
  QTest::newRow("port above 16 bits")
      << 70000 << 0
      << QByteArray(kDeclaration +
                    "<Setting><PortNo>70000</PortNo><DeviceID>0</DeviceID></Setting>");
  QTest::newRow("negative values")
      << -1 << -5
      << QByteArray(kDeclaration + "<Setting><PortNo>-1</PortNo><DeviceID>-5</DeviceID></Setting>");
  QTest::newRow("int bounds") << kMin << kMax
                              << QByteArray(kDeclaration +
                                            "<Setting><PortNo>-2147483648</PortNo>"
                                            "<DeviceID>2147483647</DeviceID></Setting>");
}

void TestSaveSettings::save() {
  QFETCH(int, port);
  QFETCH(int, device);
  QFETCH(QByteArray, bytes);

  SaveSettings(port, device);

  const QByteArray written = ReadFile(m_dir->filePath(kSettingsFileName));
  const QStringList nodes = {u"declaration 1.0 UTF-8"_s, u"<Setting>"_s,   u"<PortNo>"_s,
                             u"text '%1'"_s.arg(port),   u"</PortNo>"_s,   u"<DeviceID>"_s,
                             u"text '%1'"_s.arg(device), u"</DeviceID>"_s, u"</Setting>"_s};
  // Compared before the raw bytes because a mismatch in the list names the node, which is easier
  // to read than two long strings.
  QCOMPARE(Nodes(written), nodes);
  QCOMPARE(written, bytes);
  // The settings file stands alone, so a temporary file left by the save would fail here.
  QCOMPARE(m_dir->entries(), QStringList{kSettingsFileName});

  // The next start shows the values again.
  const LoadedSettings loaded = LoadSettings();
  // Checked before the next line dereferences it. The port comes back as text and is parsed, the
  // device as a number.
  QVERIFY(loaded.portText);
  QCOMPARE(ReadDecimalPrefix(*loaded.portText), port);
  QCOMPARE(loaded.deviceId, std::optional(device));
}

void TestSaveSettings::saveTwice() {
  // The first file is five digits longer than the second, so overwriting in place without
  // truncating would leave a tail behind.
  SaveSettings(70000, 12);
  SaveSettings(1, 0);

  QCOMPARE(
      ReadFile(m_dir->filePath(kSettingsFileName)),
      QByteArray(kDeclaration + "<Setting><PortNo>1</PortNo><DeviceID>0</DeviceID></Setting>"));
  QCOMPARE(m_dir->entries(), QStringList{kSettingsFileName});
}

void TestSaveSettings::failedSave_data() {
  QTest::addColumn<Obstacle>("obstacle");
  QTest::addColumn<int>("code");

  QTest::newRow("read-only folder") << Obstacle::ReadOnlyFolder << int(QFileDevice::OpenError);
  // Here opening works and the failure comes later, hence the one row with a different code.
  QTest::newRow("write fails part-way") << Obstacle::FileSizeLimit << int(QFileDevice::WriteError);
  QTest::newRow("missing folder") << Obstacle::MissingFolder << int(QFileDevice::OpenError);
  QTest::newRow("file in place of folder")
      << Obstacle::FileInPlaceOfFolder << int(QFileDevice::OpenError);
}

void TestSaveSettings::failedSave() {
  QFETCH(Obstacle, obstacle);
  QFETCH(int, code);
  // Built before the snapshot, so that what the obstacle itself puts in the folder counts as the
  // state to keep.
  ScopedObstacle scoped(obstacle);
  if (scoped.errorNumber == 0) QSKIP("This obstacle cannot be set up here.");
  const auto before = Snapshot(m_dir->path());

  // Kept outside the try block so that a save that does not throw is reported as such, not passed
  // over.
  std::optional<CXmlError> error;
  try {
    SaveSettings(5000, 2, scoped.fileName);
  } catch (const CXmlError& e) {
    error = e;
  }

  QVERIFY2(error, "SaveSettings did not throw");
  QCOMPARE(error->Code(), code);
  const QString reason = QString::fromLocal8Bit(std::strerror(scoped.errorNumber));
  // The message must name both the file and the system's reason; for the missing folder these are
  // missing/setting.xml and the text of ENOENT.
  QVERIFY2(error->Description().contains(scoped.fileName) && error->Description().contains(reason),
           qPrintable(error->Description() + u" lacks "_s + reason));
  QCOMPARE(QString::fromUtf8(error->what()), error->Description());
  // Taken while the obstacle still stands: the old file must be intact and nothing new left beside
  // it.
  QCOMPARE(Snapshot(m_dir->path()), before);
}

QTEST_GUILESS_MAIN(TestSaveSettings)
#include "tst_savesettings.moc"
