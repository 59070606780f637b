#pragma once
// Test rows that touch files in the current directory get one of their own.

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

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
