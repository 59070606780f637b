/*
 * Declares the options once, for both the parser and the help, and turns an argument list into a
 * CommandLine value. Parse works in stages: syntax, then help and version, then the options'
 * values, then the action. The first problem found ends it with a Fail result that carries the
 * message. Network options are tried out together by ParseNetwork, and ApplyTo lays them over
 * whatever settings the caller has, defaults there and saved ones at a Start.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>

#include "app/help_text.h"
#include "app/network_choice.h"

namespace {

// The parser's own error texts, listed for lupdate: the catalogue translates them in the
// parser's context, where the parser looks them up.
[[maybe_unused]] constexpr const char* kParserTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown option '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown options: %1."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unexpected value after '%1'."),
};

// Accepts ASCII digits only, so a sign, a space or an empty value fails. It checks no range: a
// port of 99999 passes here and is left for the Start to refuse.
bool AllDigits(const QString& text) {
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Builds a fresh result, so nothing read before the error leaves Parse: the options and the
// backend name are back at their defaults.
CommandLine Failed(const QString& text) {
  CommandLine result;
  result.action = CommandLine::Action::Fail;
  result.text = text;
  return result;
}

}  // namespace

// The texts are translated as the options are made, so a parser speaks the language installed when
// it was constructed. One that is to show help or errors to the user must be made after the
// translation is installed.
CCommandLineParser::CCommandLineParser() {
  m_parser.setApplicationDescription(
      tr("Plays raw PCM audio (s16le; mono, 44,100 Hz by default) from UDP datagrams."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                tr("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"), tr("Show the version and exit."));
  const QCommandLineOption port(QStringLiteral("port"),
                                tr("Receive on UDP port <port> instead of the saved one."),
                                tr("port"));
  const QCommandLineOption device(
      QStringLiteral("device"),
      tr("Play on <device>: its number, id or name as --list-devices prints them, instead of "
         "the saved one."),
      tr("device"));
  const QCommandLineOption listen(
      QStringLiteral("listen"),
      tr("Receive on the local address <address>, IPv4 or IPv6; :: takes both. Default: "
         "0.0.0.0, every IPv4 address."),
      tr("address"));
  const QCommandLineOption group(
      QStringLiteral("group"),
      tr("Join the multicast group <address> (224.0.0.0/4 or ff00::/8) and play what is sent "
         "to it; other receivers may share the group and port."),
      tr("address"));
  const QCommandLineOption interfaceName(
      QStringLiteral("interface"),
      tr("Join the group on the network interface <name> instead of the system's choice."),
      tr("name"));
  const QCommandLineOption allow(
      QStringLiteral("allow"),
      tr("Play only what comes from <address>, or from the network address/prefix; give it "
         "again for more senders. The others are counted as refused."),
      tr("address[/prefix]"));
  const QCommandLineOption rate(
      QStringLiteral("rate"),
      tr("The samples arrive at <hz> frames a second, 8000 to 192000; default 44100."), tr("hz"));
  const QCommandLineOption channels(
      QStringLiteral("channels"),
      tr("The samples arrive in <n> channels: 1 (mono, the default) or 2 (stereo, "
         "interleaved)."),
      tr("n"));
  const QCommandLineOption start(QStringLiteral("start"), tr("Press Start once the window is up."));
  const QCommandLineOption headless(
      QStringLiteral("headless"),
      tr("Play without a window until SIGINT or SIGTERM, with the port, device and network "
         "choices from the options, else from setting.xml and network.xml in the current "
         "folder; then print the counters."));
  const QCommandLineOption statusInterval(
      QStringLiteral("status-interval"),
      tr("With --headless: print a status line to standard error every <seconds>."), tr("seconds"));
  const QCommandLineOption listDevices(QStringLiteral("list-devices"),
                                       tr("Print the output devices, one a line: number, id "
                                          "and name, separated by tabs; then exit."));
  const QCommandLineOption backend(QStringLiteral("backend"),
                                   tr("Use the sound system <name> (alsa or pulse)."), tr("name"));
  const QCommandLineOption exact(QStringLiteral("exact"),
                                 tr("Exact timing: play every byte as received, without rate "
                                    "control."));
  // An option made above must also stand in this list, or the parser refuses it as unknown and the
  // help leaves it out.
  m_options = {help, version,  port,  device,   listen,         group,       interfaceName, allow,
               rate, channels, start, headless, statusInterval, listDevices, backend,       exact};
  m_parser.addOptions(m_options);
}

QString CCommandLineParser::HelpText() const {
  // Named as users call it: the file name, not the path it was started by, which can be
  // as long as any folder and would push the usage line past the terminal's width.
  const QString started = QCoreApplication::arguments().value(0);
  const QString name = QFileInfo(started).fileName();
  // The fallback serves an argument list that is empty or whose first entry has no file name.
  return FormatHelp(name.isEmpty() ? QStringLiteral("tavelin") : name,
                    m_parser.applicationDescription(), m_options);
}

// Uses parse() and not process(), which would print and exit by itself on an error; here the
// caller decides what to do with the text.
CommandLine CCommandLineParser::Parse(const QStringList& arguments) {
  if (!m_parser.parse(arguments)) return Failed(m_parser.errorText());
  // The program takes options only, so a stray word is an error, even beside --help.
  if (!m_parser.positionalArguments().isEmpty())
    return Failed(tr("Unexpected argument \"%1\".").arg(m_parser.positionalArguments().first()));
  // The names passed to these two must be spelled as in the constructor: for an undeclared name
  // QCommandLineParser only warns and answers false or an empty string.
  const auto isSet = [this](const char* name) { return m_parser.isSet(QLatin1String(name)); };
  const auto value = [this](const char* name) { return m_parser.value(QLatin1String(name)); };

  CommandLine result;
  // Comes before the value checks, so "--help --port x" still prints the help. Given both, --help
  // wins over --version.
  if (isSet("help")) {
    result.action = CommandLine::Action::Help;
    return result;
  }
  if (isSet("version")) {
    result.action = CommandLine::Action::Version;
    result.text = QStringLiteral("tavelin %1\n").arg(QStringLiteral(TAVELIN_VERSION));
    return result;
  }

  StartOptions& options = result.options;
  if (isSet("port")) {
    // For an option given twice value() returns the last: "--port 5000 --port 6000" means 6000.
    options.port = value("port");
    if (!AllDigits(*options.port))
      return Failed(tr("--port wants a number, not \"%1\".").arg(*options.port));
  }
  if (isSet("device")) {
    options.device = value("device");
    // An empty device could only come from a slip such as an unset shell variable, and it names
    // nothing to look for.
    if (options.device->isEmpty()) return Failed(tr("--device wants a device."));
  }
  if (isSet("status-interval")) {
    const QString seconds = value("status-interval");
    bool ok = false;
    options.statusInterval = seconds.toInt(&ok);
    // Each test catches something else: AllDigits refuses "+5", which toInt would accept, ok
    // refuses a number too large for an int, and the comparison refuses 0, which stands for no
    // status lines.
    if (!AllDigits(seconds) || !ok || options.statusInterval < 1)
      return Failed(
          tr("--status-interval wants a whole number of seconds from 1, not \"%1\".").arg(seconds));
    // Refused rather than ignored, since the interval has no effect in the dialog.
    if (!isSet("headless")) return Failed(tr("--status-interval works with --headless only."));
  }
  // Fills options.network as it checks it, so the choices are in the result once this passes.
  if (const std::optional<QString> problem = ParseNetwork(options.network)) return Failed(*problem);
  options.start = isSet("start");
  options.exact = isSet("exact");
  result.backend = value("backend");
  // An empty name elsewhere means that no backend was asked for, so one given explicitly as empty
  // has to be caught here.
  if (isSet("backend") && result.backend.isEmpty()) return Failed(tr("--backend wants a name."));

  // --list-devices wins when --headless is given too. With neither, the action stays Dialog.
  if (isSet("list-devices"))
    result.action = CommandLine::Action::ListDevices;
  else if (isSet("headless"))
    result.action = CommandLine::Action::Headless;
  return result;
}

std::optional<QString> CCommandLineParser::ParseNetwork(NetworkOptions& options) {
  // Leaves the field unset when the option is absent; that is how ApplyTo later knows to keep the
  // saved value.
  const auto take = [this](const char* name, std::optional<QString>& field) {
    if (m_parser.isSet(QLatin1String(name))) field = m_parser.value(QLatin1String(name));
  };
  take("listen", options.listen);
  take("group", options.group);
  take("interface", options.interfaceName);
  take("rate", options.rate);
  take("channels", options.channels);
  if (m_parser.isSet(QStringLiteral("allow")))
    options.allow = m_parser.values(QStringLiteral("allow"));

  // Checked together, over the defaults: a choice the options contradict among themselves
  // is a bad command line; one that only a saved choice contradicts fails at Start.
  NetworkSettings settings;
  options.ApplyTo(settings);
  NetworkPlan plan;
  const std::optional<NetworkProblem> problem = CNetworkChoice::Resolve(settings, plan);
  if (!problem) return std::nullopt;
  // In the order of NetworkProblem::Field.
  static constexpr const char* kOptions[] = {"--listen", "--group", "--interface",
                                             "--allow",  "--rate",  "--channels"};
  // The field's number is the index, so a new Field needs its option in the table at the same
  // position, or this reads the wrong name or past the end.
  const char* option = kOptions[static_cast<int>(problem->field)];
  return tr("%1: %2").arg(QLatin1String(option), problem->message);
}

// Whether an option was given decides, not what it holds: an empty --group clears a saved group.
// The --allow list replaces the saved one as a whole and is not added to it.
void NetworkOptions::ApplyTo(NetworkSettings& settings) const {
  if (listen) settings.listen = *listen;
  if (group) settings.group = *group;
  if (interfaceName) settings.interfaceName = *interfaceName;
  if (allow) settings.allow = *allow;
  if (rate) settings.rate = *rate;
  if (channels) settings.channels = *channels;
}
