#pragma once
// The network file "network.xml", beside setting.xml: where and in which format the
// receiver listens, and whom it plays. It is a file of its own so that setting.xml keeps
// its two values and its exact form. The values are kept as the user wrote them; the
// program checks them when it uses them.
//
// Threads: any; both functions block on file I/O and keep no state between calls.

#include <QString>
#include <QStringList>
#include <optional>

// Every field empty: the default (0.0.0.0, no group, the system's interface, any sender,
// 44,100 Hz, mono).
struct NetworkSettings {
  QString listen{};         // local address to bind
  QString group{};          // multicast group to join
  QString interfaceName{};  // interface to join the group on
  QStringList allow{};      // senders that may play: ADDRESS or ADDRESS/PREFIX
  QString rate{};           // frames a second
  QString channels{};       // 1 or 2

  // True when every choice means the default, written out or left empty.
  bool IsDefault() const;
  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

inline constexpr auto kNetworkFileName = "network.xml";
// The file holds a few hundred bytes; a larger one than this is refused unread.
inline constexpr qint64 kNetworkMaxBytes = 64 * 1024;

// Reads the file (default: "network.xml" in the current directory): the last of each of
// Listen, Group, Interface, Rate and Channels, and every Allow in document order, looked up
// by exact name at any depth; an element left out keeps its default. Nothing for a missing,
// unreadable, malformed or hostile file (a document type declaration, larger than
// kNetworkMaxBytes, not a regular file); never throws for file content.
std::optional<NetworkSettings> LoadNetworkSettings(
    const QString& fileName = QString::fromLatin1(kNetworkFileName));

// Writes the whole file anew under the root Network, UTF-8, one element a line, replacing
// the old one only once the new one is complete; throws CXmlError with the reason.
void SaveNetworkSettings(const NetworkSettings& settings,
                         const QString& fileName = QString::fromLatin1(kNetworkFileName));
