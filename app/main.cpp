#include <QApplication>

#include "app/tavelin_app.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral(TAVELIN_VERSION));
  CTavelinApp app;
  return app.InitInstance() ? 0 : 1;
}
