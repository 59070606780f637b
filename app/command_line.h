#pragma once
// The program's command line: what it asks for, read before any application object exists
// so that the headless mode needs no display. Parsing has no side effects; main() acts on
// the result.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <optional>

#include "settings/network_settings.h"

// Network choices given on the command line, checked as it is read; each replaces the
// saved one.
struct NetworkOptions {
  std::optional<QString> listen;
  std::optional<QString> group;
  std::optional<QString> interfaceName;
  std::optional<QStringList> allow;  // every --allow, in order
  std::optional<QString> rate;
  std::optional<QString> channels;

  void ApplyTo(NetworkSettings& settings) const;
};

// What the command line asks of the audio path, in the dialog or without it.
struct StartOptions {
  std::optional<QString> port;    // digits, as given
  std::optional<QString> device;  // a device number, id or name
  bool start = false;             // press Start once the dialog is up
  bool exact = false;             // exact timing from the start
  int statusInterval = 0;         // headless: seconds between status lines; 0: none
  NetworkOptions network;
};

struct CommandLine {
  enum class Action { Dialog, Headless, ListDevices, Help, Version, Fail };

  Action action = Action::Dialog;
  StartOptions options;
  QString backend;  // empty: the output layer's own choice
  // Version: the version line. Fail: what is wrong, for standard error.
  QString text;
};

class CCommandLineParser {
  Q_DECLARE_TR_FUNCTIONS(CCommandLineParser)

 public:
  CCommandLineParser();

  // `arguments` includes the program name first, as argv does.
  CommandLine Parse(const QStringList& arguments);
  // The help text; it names the program by the file name it was started as.
  QString HelpText() const;

 private:
  // Reads the network options into `options`; what is wrong with them, if anything.
  std::optional<QString> ParseNetwork(NetworkOptions& options);

  QCommandLineParser m_parser;
  QList<QCommandLineOption> m_options;  // in the order the help lists them
};

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a Start that failed
inline constexpr int kExitUsage = 2;   // a bad command line
