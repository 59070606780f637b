/*
 * Whole-file read and write helpers for the settings tests, plus readable output for optional
 * values.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>
#include <optional>

#include "temp_current_dir.h"

[[nodiscard]] inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a null array, which compares equal to the contents of an
// empty file.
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
