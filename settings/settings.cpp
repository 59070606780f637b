/*
 * Keeps the chosen port and device in a small XML document and turns a stored device number into a
 * list selection. The port comes back as its text while the device passes through
 * ReadDecimalPrefix, whose result still needs SelectionForDeviceId before it can serve as a list
 * index.
 */
#include "settings/settings.h"

#include <QDomDocument>
#include <algorithm>
#include <limits>

#include "settings/xml_file.h"

namespace {

const QString kRootTag = QStringLiteral("Setting");
const QString kPortTag = QStringLiteral("PortNo");
const QString kDeviceTag = QStringLiteral("DeviceID");

}  // namespace

CXmlError::CXmlError(int code, const QString& description)
    : std::runtime_error(description.toStdString()), m_code(code), m_description(description) {}

int CXmlError::Code() const { return m_code; }

QString CXmlError::Description() const { return m_description; }

int ReadDecimalPrefix(QStringView text) {
  // 2147483648, the magnitude of the lowest int, which needs the wider type.
  constexpr qint64 kMagnitudeLimit = -qint64(std::numeric_limits<int>::min());
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  qint64 magnitude = 0;
  for (; i < text.size() && text[i].isDigit(); ++i) {
    // Clamping at each digit keeps the product small, so no length of input can overflow qint64.
    magnitude = std::min(magnitude * 10 + text[i].digitValue(), kMagnitudeLimit);
  }
  // "99999999999" stops at 2147483648 and gives 2147483647; with a minus sign it gives
  // -2147483648.
  return negative ? int(-magnitude) : int(std::min(magnitude, kMagnitudeLimit - 1));
}

LoadedSettings LoadSettings(const QString& fileName) {
  const std::optional<QDomDocument> read = ReadPlainDocument(fileName, kSettingsMaxBytes);
  if (!read) return {};
  const QDomDocument& document = *read;

  LoadedSettings loaded;
  loaded.portText = LastText(document, kPortTag);
  // A DeviceID without digits gives 0, the first device, not an empty member.
  if (const auto deviceText = LastText(document, kDeviceTag)) {
    loaded.deviceId = ReadDecimalPrefix(*deviceText);
  }
  return loaded;
}

int SelectionForDeviceId(int deviceId, int deviceCount) {
  return deviceId >= 0 && deviceId < deviceCount ? deviceId : -1;
}

void SaveSettings(int port, int device, const QString& fileName) {
  QDomDocument document = NewDocument();
  QDomElement root = document.createElement(kRootTag);
  root.appendChild(TextElement(document, kPortTag, QString::number(port)));
  root.appendChild(TextElement(document, kDeviceTag, QString::number(device)));
  document.appendChild(root);
  WriteWhole(fileName, document.toByteArray(-1));
}
