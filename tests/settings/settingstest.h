#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

// A fresh temporary directory made the current directory for one test row; the previous
// current directory comes back when it goes. Create it in init(): a failure there skips the row.
class TempCurrentDir {
 public:
  TempCurrentDir() : m_previous(QDir::currentPath()) {
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
  }
  ~TempCurrentDir() { QDir::setCurrent(m_previous); }
  TempCurrentDir(const TempCurrentDir&) = delete;
  TempCurrentDir& operator=(const TempCurrentDir&) = delete;

  QString path() const { return m_dir.path(); }
  QString filePath(const QString& name) const { return m_dir.filePath(name); }
  QStringList entries() const {
    return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

 private:
  QString m_previous;
  QTemporaryDir m_dir;
};

[[nodiscard]] inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets QCOMPARE print what a load found.
template <typename T>
QDebug operator<<(QDebug debug, const std::optional<T>& value) {
  QDebugStateSaver saver(debug);
  return value ? (debug << *value) : (debug.noquote() << "(none)");
}
