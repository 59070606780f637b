#pragma once
// Start-up of the program on the running QApplication: checks that the network layer
// works, then runs the main dialog modally; when the dialog ends, the program ends.
// UI thread only.

#include <QCoreApplication>

#include "app/command_line.h"

class CTavelinApp {
  Q_DECLARE_TR_FUNCTIONS(CTavelinApp)

 public:
  CTavelinApp() = default;
  virtual ~CTavelinApp() = default;
  CTavelinApp(const CTavelinApp&) = delete;
  CTavelinApp& operator=(const CTavelinApp&) = delete;

  // Runs the whole program, the dialog filled in from `options` over the settings file;
  // returns when it is over. False when start-up failed.
  bool InitInstance(const StartOptions& options = {});

 protected:
  // True when a UDP socket can be created at all.
  virtual bool SocketLayerWorks();
  // The start-up failure message: the text, an OK button and a warning icon, titled with
  // the executable's name. Returns when the user has closed it.
  virtual void ShowStartupFailure(const QString& text);
};
