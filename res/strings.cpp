#include "res/strings.h"

#include <QCoreApplication>
#include <QIcon>

#include "res/resource.h"

QString LoadResString(int id) {
  switch (id) {
    case IDS_ABOUTBOX:
      return QCoreApplication::translate("Tavelin", "バージョン情報 Tavelin(&A)...");
    case IDS_SOCKETS_INIT_FAILED:
      return QCoreApplication::translate("Tavelin", "Windows ソケットの初期化に失敗しました。");
    default:
      return {};
  }
}

QIcon LoadAppIcon() {
  // The images are compiled into a static library; pull them in with their first use.
  static const bool registered = [] {
    Q_INIT_RESOURCE(tavelin);
    return true;
  }();
  Q_UNUSED(registered);
  QIcon icon;
  for (int size : {48, 256, 32})
    icon.addFile(QStringLiteral(":/tavelin/tavelin-%1.png").arg(size), QSize(size, size));
  return icon;
}
