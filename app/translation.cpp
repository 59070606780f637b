#include "app/translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

bool InstallTranslation() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  // QLocale() is the system's locale here: the language list it tries comes from the
  // environment, and tavelin_ja.qm answers ja_JP as well as ja.
  if (translator->load(QLocale(), QStringLiteral("tavelin"), QStringLiteral("_"),
                       QStringLiteral(":/tavelin/i18n")) &&
      QCoreApplication::installTranslator(translator))
    return true;
  delete translator;
  return false;
}
