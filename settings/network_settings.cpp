/*
 * Carries the network choices between NetworkSettings and its XML form as plain text, without
 * checking a value. Loading and saving share the tag names below, so a renamed tag would leave
 * that field of an existing file unread. Loading ignores the root's name, and saving builds the
 * document from the struct alone, so unknown elements do not outlive a save.
 */
#include "settings/network_settings.h"

#include <QDomDocument>

#include "settings/xml_file.h"

namespace {

const QString kRootTag = QStringLiteral("Network");
const QString kListenTag = QStringLiteral("Listen");
const QString kGroupTag = QStringLiteral("Group");
const QString kInterfaceTag = QStringLiteral("Interface");
const QString kAllowTag = QStringLiteral("Allow");
const QString kRateTag = QStringLiteral("Rate");
const QString kChannelsTag = QStringLiteral("Channels");

}  // namespace

bool NetworkSettings::IsDefault() const {
  // Compares text, not meaning: "44100" counts as the default rate, but "044100" counts as a
  // choice.
  const auto either = [](const QString& value, const char* fallback) {
    return value.isEmpty() || value == QLatin1String(fallback);
  };
  return either(listen, "0.0.0.0") && group.isEmpty() && interfaceName.isEmpty() &&
         allow.isEmpty() && either(rate, "44100") && either(channels, "1");
}

std::optional<NetworkSettings> LoadNetworkSettings(const QString& fileName) {
  const std::optional<QDomDocument> document = ReadPlainDocument(fileName, kNetworkMaxBytes);
  if (!document) return std::nullopt;
  NetworkSettings settings;
  // The pairs hold pointers, so the copies made by the loop still write into `settings`. An absent
  // element and an empty one both give an empty string.
  for (auto [tag, field] : {std::pair{&kListenTag, &settings.listen},
                            {&kGroupTag, &settings.group},
                            {&kInterfaceTag, &settings.interfaceName},
                            {&kRateTag, &settings.rate},
                            {&kChannelsTag, &settings.channels}})
    *field = LastText(*document, *tag).value_or(QString());
  const QDomNodeList allowed = document->elementsByTagName(kAllowTag);
  for (int i = 0; i < allowed.length(); ++i) settings.allow << allowed.item(i).toElement().text();
  return settings;
}

void SaveNetworkSettings(const NetworkSettings& settings, const QString& fileName) {
  QDomDocument document = NewDocument();
  QDomElement root = document.createElement(kRootTag);
  root.appendChild(TextElement(document, kListenTag, settings.listen));
  root.appendChild(TextElement(document, kGroupTag, settings.group));
  root.appendChild(TextElement(document, kInterfaceTag, settings.interfaceName));
  // One element for each sender; an empty list writes none and so reads back empty.
  for (const QString& sender : settings.allow)
    root.appendChild(TextElement(document, kAllowTag, sender));
  root.appendChild(TextElement(document, kRateTag, settings.rate));
  root.appendChild(TextElement(document, kChannelsTag, settings.channels));
  document.appendChild(root);
  WriteWhole(fileName, document.toByteArray(1));
}
