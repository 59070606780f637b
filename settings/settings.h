#pragma once

// The settings file "setting.xml": the UDP port and the output device chosen in the dialog.
// Every function here may be called from any thread; none keeps state between calls (the file
// is the only state). LoadSettings and SaveSettings block on file I/O.

#include <QString>
#include <QStringView>
#include <optional>
#include <stdexcept>

// The one error type of the XML/file layer: a code and a readable description for the user.
// For a failed save the code is the QFileDevice::FileError value.
class CXmlError : public std::runtime_error {
 public:
  CXmlError(int code, const QString& description);

  int Code() const;
  QString Description() const;

 private:
  int m_code = 0;
  QString m_description;
};

// What a load found; an empty member means the file had no such element.
struct LoadedSettings {
  std::optional<QString> portText;  // text of the last PortNo element, as it stands
  std::optional<int> deviceId;      // decimal-prefix value of the last DeviceID element
};

inline constexpr auto kSettingsFileName = "setting.xml";

// A settings file holds a few dozen bytes; a larger one than this is refused unread.
inline constexpr qint64 kSettingsMaxBytes = 1 << 20;

// Decimal-prefix reading: leading white space, an optional + or - sign, then decimal digits
// (any Unicode decimal digit, e.g. full-width ones) up to the first other character.
// No digits gives 0; a value beyond the signed 32-bit range gives the nearest bound.
int ReadDecimalPrefix(QStringView text);

// Reads the file (default: "setting.xml" in the current directory). All PortNo elements, then
// all DeviceID elements are looked up by exact name at any depth; the last in document order
// counts. A missing, unreadable, malformed or hostile file (one with a document type
// declaration, or larger than kSettingsMaxBytes, or not a regular file) yields an empty
// LoadedSettings; no other file is ever read. Never throws for file content.
LoadedSettings LoadSettings(const QString& fileName = QString::fromLatin1(kSettingsFileName));

// Device list selection for a loaded DeviceID: the id when 0 <= id < deviceCount, else -1.
int SelectionForDeviceId(int deviceId, int deviceCount);

// Writes the whole file anew: the XML declaration, then Setting holding PortNo and DeviceID as
// "%d" numbers, in UTF-8. The new file is written beside the old one and renamed over it, so a
// failure (directory not writable, disk full) leaves any old file untouched; it throws
// CXmlError with the reason.
void SaveSettings(int port, int device,
                  const QString& fileName = QString::fromLatin1(kSettingsFileName));
