#pragma once
// The About box: icon, name and version, and an OK button that ends it. Modal; the
// event loop it runs goes on dispatching socket notices, so playback continues.

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
