// Reads the command line first, to know which application object to make: the modes without
// a window need no display. The texts come from a second reading, once the user's language
// is installed on that object.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/tavelin_app.h"
#include "app/translation.h"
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
  // Taken before QApplication removes its own options: those stay refused, as any unknown.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const QString program = QFileInfo(arguments.value(0, QStringLiteral("tavelin"))).fileName();
  using Action = CommandLine::Action;
  const CommandLine plan = CCommandLineParser().Parse(arguments);
  const bool backendBuilt = plan.backend.isEmpty() || SelectWaveBackend(plan.backend.toStdString());
  std::unique_ptr<QCoreApplication> application;
  if (plan.action == Action::Dialog && backendBuilt)
    application = std::make_unique<QApplication>(argc, argv);
  else
    application = std::make_unique<QCoreApplication>(argc, argv);
  InstallTranslation();

  // Parsing has no side effects: this reading agrees with the first, in the user's words.
  CCommandLineParser parser;
  const CommandLine commandLine = parser.Parse(arguments);
  switch (commandLine.action) {
    case Action::Help:
      std::fputs(parser.HelpText().toUtf8().constData(), stdout);
      return kExitOk;
    case Action::Version:
      std::fputs(commandLine.text.toUtf8().constData(), stdout);
      return kExitOk;
    case Action::Fail:
      return Usage(program, commandLine.text);
    default:
      break;
  }
  if (!backendBuilt) {
    return Usage(program,
                 QCoreApplication::translate("main",
                                             "--backend: \"%1\" is not a sound system this program "
                                             "was built with.")
                     .arg(commandLine.backend));
  }
  if (commandLine.options.exact) waveOutSetExact(true);

  if (commandLine.action == Action::ListDevices) return CHeadless::ListDevices();
  if (commandLine.action == Action::Headless) return CHeadless::Run(commandLine.options);
  CTavelinApp app;
  return app.InitInstance(commandLine.options) ? kExitOk : kExitFailed;
}
