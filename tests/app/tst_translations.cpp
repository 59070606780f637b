// The Japanese catalogue against the sources: lupdate, run over the sources into a copy of
// the committed .ts, finds no text without a translation and none that the sources lost;
// the original texts translate to themselves, and every other translation keeps the
// placeholders, line breaks and mnemonic of its source.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct Entry {
  QString context;
  QString source;
  QString translation;
  QString type;  // unfinished, vanished, obsolete; empty when done
};

QList<Entry> ReadCatalogue(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QXmlStreamReader xml(&file);
  QList<Entry> entries;
  QString context;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"name") {
      context = xml.readElementText();
    } else if (xml.name() == u"message") {
      entries.append({context, {}, {}, {}});
    } else if (xml.name() == u"source" && !entries.isEmpty()) {
      entries.last().source = xml.readElementText();
    } else if (xml.name() == u"translation" && !entries.isEmpty()) {
      entries.last().type = xml.attributes().value(QLatin1String("type")).toString();
      entries.last().translation = xml.readElementText();
    }
  }
  return xml.hasError() ? QList<Entry>{} : entries;
}

// The placeholders of a text, sorted: a translation may reorder them, not drop or add one.
QStringList Placeholders(const QString& text) {
  static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
  QStringList found;
  for (const auto& match : placeholder.globalMatch(text)) found << match.captured();
  found.sort();
  return found;
}

bool HasMnemonic(const QString& text) {
  static const QRegularExpression mnemonic(QStringLiteral("&[^&\\s]"));
  return mnemonic.match(text).hasMatch();
}

}  // namespace

class TranslationsTest : public QObject {
  Q_OBJECT

 private slots:
  void catalogueMatchesTheSources() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString updated = dir.filePath(QStringLiteral("tavelin_ja.ts"));
    QVERIFY(QFile::copy(QStringLiteral(TAVELIN_TS_FILE), updated));
    QProcess lupdate;
    lupdate.start(
        QStringLiteral(TAVELIN_LUPDATE),
        {QStringLiteral("@" TAVELIN_TRANSLATED_SOURCES), QStringLiteral("-I" TAVELIN_SOURCE_DIR),
         QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-ts"), updated});
    QVERIFY(lupdate.waitForFinished(60000));
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAllStandardError().constData());

    const QList<Entry> entries = ReadCatalogue(updated);
    QVERIFY(!entries.isEmpty());
    const QList<std::pair<QString, QString>> originals{
        {"CTavelinDlg", "Tavelin"},
        {"CTavelinDlg", "OK"},
        {"CTavelinDlg", "キャンセル"},
        {"CTavelinDlg", "UDP Port No."},
        {"CTavelinDlg", "Start"},
        {"CTavelinDlg", "Stop"},
        {"CTavelinDlg", "Save"},
        {"CAboutDlg", "Version Info : Tavelin"},
        {"CAboutDlg", "Tavelin, Version %1"},
        {"CAboutDlg", "OK"},
        {"Tavelin", "バージョン情報 Tavelin(&A)..."},
        {"Tavelin", "Windows ソケットの初期化に失敗しました。"}};
    QStringList problems;
    for (const Entry& e : entries) {
      const QString where = e.context + QStringLiteral(": \"") + e.source + u'"';
      if (!e.type.isEmpty()) {
        problems << where + QStringLiteral(" is ") + e.type;
      } else if (originals.contains({e.context, e.source})) {
        if (e.translation != e.source) problems << where + QStringLiteral(" is an original");
      } else if (e.translation.isEmpty() || Placeholders(e.translation) != Placeholders(e.source) ||
                 e.translation.count(u'\n') != e.source.count(u'\n') ||
                 HasMnemonic(e.translation) != HasMnemonic(e.source)) {
        problems << where + QStringLiteral(" -> \"") + e.translation + u'"';
      }
    }
    // Run the update_translations target and translate what it adds.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
  }
};

QTEST_GUILESS_MAIN(TranslationsTest)
#include "tst_translations.moc"
