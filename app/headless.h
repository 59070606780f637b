#pragma once
// The command line's modes without a window. Each needs a QCoreApplication and returns
// the program's exit code. UI (main) thread only.

#include <QCoreApplication>

struct StartOptions;

class CHeadless {
  Q_DECLARE_TR_FUNCTIONS(CHeadless)

 public:
  // Plays what arrives until SIGINT or SIGTERM, then prints the counters to standard
  // output. Port and device from `options`, else from setting.xml in the current folder;
  // the network choices from network.xml there, each replaced by its option if given.
  // A Start that fails prints the reason to standard error and returns kExitFailed.
  static int Run(const StartOptions& options);

  // Prints the device list, one device a line: number, id, name, separated by tabs.
  static int ListDevices();
};
