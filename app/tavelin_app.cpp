/*
 * Tries out a UDP socket, then runs the main dialog until it closes; if the socket fails, a
 * message takes the dialog's place.
 */
#include "app/tavelin_app.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>

#include "app/tavelin_dlg.h"
#include "res/resource.h"
#include "res/strings.h"

bool CTavelinApp::InitInstance(const StartOptions& options) {
  if (!SocketLayerWorks()) {
    ShowStartupFailure(LoadResString(IDS_SOCKETS_INIT_FAILED));
    return false;
  }
  CTavelinDlg dialog;
  // After the constructor, which loads the settings file, so the options win. A requested start is
  // only queued here and runs inside exec().
  dialog.ApplyOptions(options);
  dialog.exec();
  return true;
}

bool CTavelinApp::SocketLayerWorks() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void CTavelinApp::ShowStartupFailure(const QString& text) {
  // The application name is the executable's file name unless someone set another.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok);
  box.exec();
}
