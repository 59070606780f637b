#include "settings/xml_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include "settings/settings.h"

namespace {

// No settings file has a document type declaration; refusing every one keeps out entity
// expansion and external entities alike. Anything not well-formed is refused as well.
bool IsPlainDocument(const QByteArray& bytes) {
  QXmlStreamReader reader(bytes);
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::DTD) return false;
  }
  return !reader.hasError();
}

[[noreturn]] void ThrowSaveError(const QSaveFile& file) {
  throw CXmlError(file.error(),
                  QCoreApplication::translate("Settings", "Cannot save the settings to \"%1\": %2")
                      .arg(file.fileName(), file.errorString()));
}

}  // namespace

std::optional<QDomDocument> ReadPlainDocument(const QString& fileName, qint64 maxBytes) {
  // Only a regular file: opening a FIFO would block, a device could be read without end.
  if (!QFileInfo(fileName).isFile()) return std::nullopt;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
  const QByteArray bytes = file.read(maxBytes + 1);
  if (bytes.size() > maxBytes || !IsPlainDocument(bytes)) return std::nullopt;
  QDomDocument document;
  if (!document.setContent(bytes)) return std::nullopt;
  return document;
}

std::optional<QString> LastText(const QDomDocument& document, const QString& tagName) {
  const QDomNodeList elements = document.elementsByTagName(tagName);
  if (elements.isEmpty()) return std::nullopt;
  return elements.item(elements.length() - 1).toElement().text();
}

QDomElement TextElement(QDomDocument& document, const QString& tagName, const QString& text) {
  QDomElement element = document.createElement(tagName);
  element.appendChild(document.createTextNode(text));
  return element;
}

QDomDocument NewDocument() {
  QDomDocument document;
  document.appendChild(document.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
  return document;
}

void WriteWhole(const QString& fileName, const QByteArray& bytes) {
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
