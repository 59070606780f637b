#include "settings/settings.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <limits>

namespace {

const QString kRootTag = QStringLiteral("Setting");
const QString kPortTag = QStringLiteral("PortNo");
const QString kDeviceTag = QStringLiteral("DeviceID");

// A settings file never has a document type declaration; refusing every one keeps out entity
// expansion and external entities alike. Anything not well-formed is refused as well.
bool IsPlainDocument(const QByteArray& bytes) {
  QXmlStreamReader reader(bytes);
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::DTD) return false;
  }
  return !reader.hasError();
}

std::optional<QString> LastText(const QDomDocument& document, const QString& tagName) {
  const QDomNodeList elements = document.elementsByTagName(tagName);
  if (elements.isEmpty()) return std::nullopt;
  return elements.item(elements.length() - 1).toElement().text();
}

QDomElement NumberElement(QDomDocument& document, const QString& tagName, int value) {
  QDomElement element = document.createElement(tagName);
  element.appendChild(document.createTextNode(QString::number(value)));
  return element;
}

[[noreturn]] void ThrowSaveError(const QSaveFile& file) {
  throw CXmlError(file.error(),
                  QCoreApplication::translate("Settings", "Cannot save the settings to \"%1\": %2")
                      .arg(file.fileName(), file.errorString()));
}

}  // namespace

CXmlError::CXmlError(int code, const QString& description)
    : std::runtime_error(description.toStdString()), m_code(code), m_description(description) {}

int CXmlError::Code() const { return m_code; }

QString CXmlError::Description() const { return m_description; }

int ReadDecimalPrefix(QStringView text) {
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
    magnitude = std::min(magnitude * 10 + text[i].digitValue(), kMagnitudeLimit);
  }
  return negative ? int(-magnitude) : int(std::min(magnitude, kMagnitudeLimit - 1));
}

LoadedSettings LoadSettings(const QString& fileName) {
  // Only a regular file: opening a FIFO would block, a device could be read without end.
  if (!QFileInfo(fileName).isFile()) return {};
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
  const QByteArray bytes = file.read(kSettingsMaxBytes + 1);
  if (bytes.size() > kSettingsMaxBytes || !IsPlainDocument(bytes)) return {};
  QDomDocument document;
  if (!document.setContent(bytes)) return {};

  LoadedSettings loaded;
  loaded.portText = LastText(document, kPortTag);
  if (const auto deviceText = LastText(document, kDeviceTag)) {
    loaded.deviceId = ReadDecimalPrefix(*deviceText);
  }
  return loaded;
}

int SelectionForDeviceId(int deviceId, int deviceCount) {
  return deviceId >= 0 && deviceId < deviceCount ? deviceId : -1;
}

void SaveSettings(int port, int device, const QString& fileName) {
  QDomDocument document;
  document.appendChild(document.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
  QDomElement root = document.createElement(kRootTag);
  root.appendChild(NumberElement(document, kPortTag, port));
  root.appendChild(NumberElement(document, kDeviceTag, device));
  document.appendChild(root);
  const QByteArray bytes = document.toByteArray(-1);

  // Unbuffered, so that every failed write shows here: Qt 6.4's commit() misses a failure that
  // only comes up while it flushes its buffer, and puts the cut-short file in place of the old
  // one. A short write is followed by another, which fails and gives the reason. On any throw
  // the QSaveFile destructor discards the new file; the old one stays as it was.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) ThrowSaveError(file);
  for (qint64 written = 0; written < bytes.size();) {
    const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
    if (count <= 0) ThrowSaveError(file);
    written += count;
  }
  if (!file.commit()) ThrowSaveError(file);
}
