#pragma once
// The Network dialog: the local address, a multicast group and its interface, the senders
// that may play, and the format of the arriving samples. OK checks the choices as the
// command line does and keeps the dialog open with a message while one is bad. Modal; the
// event loop it runs goes on dispatching socket notices. UI thread only.

#include <QDialog>

#include "settings/network_settings.h"

class QComboBox;
class QLineEdit;

class CNetworkDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CNetworkDlg(const NetworkSettings& settings, QWidget* parent = nullptr);

  // The choices as the dialog shows them.
  NetworkSettings Settings() const;

  void accept() override;

 protected:
  // Tells the user what is wrong. Modal.
  virtual void ReportError(const QString& text);

 private:
  QLineEdit* m_editListen = nullptr;
  QLineEdit* m_editGroup = nullptr;
  QComboBox* m_comboInterface = nullptr;
  QLineEdit* m_editAllow = nullptr;
  QComboBox* m_comboRate = nullptr;
  QComboBox* m_comboChannels = nullptr;
};
