// Reads the command line before any application object exists, so that the modes without
// a window need no display.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/tavelin_app.h"
#include "audio/output/wave_backend.h"

namespace {

int Usage(const QString& program, const QString& problem) {
  const QString hint =
      QCoreApplication::translate("main", "Try \"%1 --help\" for the options.").arg(program);
  std::fprintf(stderr, "%s: %s\n%s\n", program.toUtf8().constData(), problem.toUtf8().constData(),
               hint.toUtf8().constData());
  return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const QString program = QFileInfo(arguments.value(0, QStringLiteral("tavelin"))).fileName();
  CCommandLineParser parser;
  const CommandLine commandLine = parser.Parse(arguments);
  using Action = CommandLine::Action;
  switch (commandLine.action) {
    case Action::Help: {
      QCoreApplication application(argc, argv);  // names the program in the usage line
      std::fputs(parser.HelpText().toUtf8().constData(), stdout);
      return kExitOk;
    }
    case Action::Version:
      std::fputs(commandLine.text.toUtf8().constData(), stdout);
      return kExitOk;
    case Action::Fail:
      return Usage(program, commandLine.text);
    default:
      break;
  }
  if (!commandLine.backend.isEmpty() && !SelectWaveBackend(commandLine.backend.toStdString())) {
    return Usage(program,
                 QCoreApplication::translate("main",
                                             "--backend: \"%1\" is not a sound system this program "
                                             "was built with.")
                     .arg(commandLine.backend));
  }
  if (commandLine.options.exact) waveOutSetExact(true);

  if (commandLine.action == Action::ListDevices) {
    QCoreApplication application(argc, argv);
    return CHeadless::ListDevices();
  }
  if (commandLine.action == Action::Headless) {
    QCoreApplication application(argc, argv);
    return CHeadless::Run(commandLine.options);
  }
  QApplication application(argc, argv);
  CTavelinApp app;
  return app.InitInstance(commandLine.options) ? kExitOk : kExitFailed;
}
