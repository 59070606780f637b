/*
 * Turns the argument list into Options, or into one error text. parseOptions() walks the arguments
 * once: findOption() looks each option up in kOptions, apply() checks and stores its value, and
 * everything else is collected as positional. applyPositional() runs last, because its checks
 * depend on whether --tone and --loop were given anywhere on the line. The first error ends the
 * parse, and so does --help or --version.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tavelin::send {
namespace {

// longName is stored without its dashes and is also the key apply() branches on. takesValue
// decides whether parseOptions() may consume the following argument.
struct OptionSpec {
  char shortName;
  std::string_view longName;
  bool takesValue;
};

// A new entry also needs a branch in apply(), which accepts a name it doesn't know without doing
// anything, and a line in helpText().
constexpr OptionSpec kOptions[] = {
    {'b', "block", true},   {'r', "rate", true},  {'t', "tone", true},
    {'s', "seconds", true}, {'l', "loop", false}, {'T', "timestamps", true},
    {'q', "quiet", false},  {'h', "help", false}, {'V', "version", false},
};

// The option `arg` names ("-x", "--name" or "--name=value"), with its inline value.
const OptionSpec* findOption(std::string_view arg, std::optional<std::string_view>* value) {
  for (const OptionSpec& spec : kOptions) {
    // Short options must stand alone: "-r2" and "-ql" have more than two characters and match
    // nothing.
    if (arg.size() == 2 && arg[0] == '-' && arg[1] == spec.shortName) return &spec;
    if (!arg.starts_with("--")) continue;
    const std::string_view rest = arg.substr(2);
    if (rest == spec.longName) return &spec;
    // The character after the name must be '='. For "--rate=2" the name is 4 long and rest[4] is
    // '=', so the value is "2"; "--rates" has 's' there and stays unknown. "--rate=" gives an
    // empty value, which differs from no value.
    if (rest.starts_with(spec.longName) && rest.size() > spec.longName.size() &&
        rest[spec.longName.size()] == '=') {
      *value = rest.substr(spec.longName.size() + 1);
      return &spec;
    }
  }
  return nullptr;
}

// Succeeds only when the whole text is one number: "10k" fails because parsing stops before the
// end, and an empty text fails outright. std::from_chars ignores the locale and takes no leading
// space or plus sign, and for the unsigned type no minus either.
template <typename T>
bool parseNumber(std::string_view text, T* out) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, *out);
  // from_chars also reads "inf" and "nan". Both would slip through checks such as number <= 0, so
  // they are refused here for all callers.
  if constexpr (std::is_floating_point_v<T>) {
    if (failure == std::errc() && !std::isfinite(*out)) return false;
  }
  return failure == std::errc() && stop == end;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Applies one option's value; returns the error text, empty when it is fine.
std::string apply(const OptionSpec& spec, std::string_view value, Options* options) {
  const std::string_view name = spec.longName;
  double number = 0;
  std::uint64_t whole = 0;
  if (name == "block") {
    // An IPv4 UDP datagram carries at most 65507 bytes of payload, which makes 65506 the largest
    // even size.
    if (!parseNumber(value, &whole) || whole < 2 || whole > 65506 || whole % 2 != 0) {
      // An odd size would split a sample across two datagrams.
      return "invalid block size " + quoted(value) +
             " (expected an even number of bytes, 2..65506: whole 16-bit samples)";
    }
    options->blockBytes = static_cast<std::size_t>(whole);
  } else if (name == "rate") {
    if (!parseNumber(value, &number) || number <= 0) {
      return "invalid rate " + quoted(value) + " (expected a number above 0)";
    }
    options->rate = number;
  } else if (name == "tone") {
    // 22050 Hz is half the sample rate; a sine at or above it can't be represented by the samples.
    if (!parseNumber(value, &number) || number <= 0 || number >= 22050) {
      return "invalid tone frequency " + quoted(value) + " (expected above 0 and below 22050 Hz)";
    }
    options->toneHz = number;
  } else if (name == "seconds") {
    if (!parseNumber(value, &number) || number <= 0) {
      return "invalid seconds " + quoted(value) + " (expected a number above 0)";
    }
    options->seconds = number;
  } else if (name == "timestamps") {
    // Options uses an empty path to mean no log, so "--timestamps=" would otherwise be ignored
    // without a word.
    if (value.empty()) return "option '--timestamps' needs a file name";
    options->timestampsPath = value;
  } else if (name == "loop") {
    options->loop = true;
  } else if (name == "quiet") {
    options->quiet = true;
  } else if (name == "help") {
    options->action = Options::Action::Help;
  } else if (name == "version") {
    options->action = Options::Action::Version;
  }
  // An empty text means success, which is what parseOptions() tests for.
  return {};
}

// Checks HOST PORT [FILE|-] against the options; returns the error text or empty.
std::string applyPositional(const std::vector<std::string>& positional, Options* options) {
  if (positional.size() < 2) return positional.empty() ? "missing HOST and PORT" : "missing PORT";
  // The number of arguments allowed is also the index of the first one too many: with --tone,
  // "host 5004 a.wav" has three, and positional[2] is the one named in the message.
  const std::size_t most = options->toneHz ? 2 : 3;
  if (positional.size() > most) {
    return (options->toneHz ? "--tone takes no FILE: unexpected argument "
                            : "unexpected argument ") +
           quoted(positional[most]);
  }
  // Parsed into 64 bits so that 65536 reaches the range check instead of wrapping to 0 in the
  // 16-bit field.
  std::uint64_t port = 0;
  if (!parseNumber(std::string_view(positional[1]), &port) || port < 1 || port > 65535) {
    return "invalid port " + quoted(positional[1]) + " (expected 1..65535)";
  }
  options->host = positional[0];
  options->port = static_cast<std::uint16_t>(port);
  if (positional.size() == 3) options->file = positional[2];
  // file defaults to "-", so this catches a missing FILE as well as an explicit "-".
  if (options->loop && !options->toneHz && options->file == "-") {  // the tone is endless anyway
    return "--loop cannot repeat standard input";
  }
  return {};
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult result;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and so counts as positional, which lets it stand
    // for standard input. After "--", names starting with a dash get here too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // A view into args, either of this argument or of the next one; apply() copies what it keeps.
    std::optional<std::string_view> value;
    const OptionSpec* spec = findOption(arg, &value);
    // Only for messages: "--loop=1" is reported as '--loop'. Without '=', find() returns npos and
    // the whole argument is kept.
    const std::string name = arg.substr(0, arg.find('='));
    if (spec == nullptr) {
      result.error = "unknown option " + quoted(name);
      return result;
    }
    if (!spec->takesValue && value) {
      result.error = "option " + quoted(name) + " takes no value";
      return result;
    }
    if (spec->takesValue && !value) {
      if (i + 1 == args.size()) {
        result.error = "option " + quoted(name) + " needs a value";
        return result;
      }
      // The next argument is taken whatever it looks like, so "-r -5" is reported as an invalid
      // rate and not as an unknown option. The increment keeps the loop from reading it again.
      value = args[++i];
    }
    result.error = apply(*spec, value.value_or(""), &result.options);
    // Help and version return before the positional check, so they work without HOST and PORT, and
    // whatever follows them isn't looked at.
    if (!result.error.empty() || result.options.action != Options::Action::Send) return result;
  }
  result.error = applyPositional(positional, &result.options);
  return result;
}

// The defaults and ranges in this text are written out by hand and have to follow Options and the
// checks in apply().
std::string helpText() {
  return R"(Usage: tavelin-send [OPTION]... HOST PORT [FILE|-]
Send audio to a Tavelin receiver as UDP datagrams of raw PCM (signed 16-bit
little-endian, mono, 44,100 Hz, no header), paced at real time.

FILE is any audio file libsndfile reads; its channels are averaged to mono and
other rates are resampled to 44,100 Hz. With - or without FILE, raw s16le mono
44.1 kHz audio is read from standard input.

Options:
  -b, --block BYTES      datagram size, an even number of bytes 2..65506
                           (default 10240); the last datagram may be shorter
  -r, --rate F           send at F times real time (default 1)
  -t, --tone HZ          send a sine tone of HZ hertz at half full scale instead
                           of FILE, until stopped or --seconds
  -s, --seconds S        stop after S seconds of audio
  -l, --loop             repeat FILE until stopped or --seconds
  -T, --timestamps FILE  write one line per datagram: sequence number (from 0),
                           CLOCK_MONOTONIC nanoseconds at send, byte count
  -q, --quiet            print neither progress nor the summary
  -h, --help             print this help and exit
  -V, --version          print the version and exit

HOST is an IPv4 host name or address, PORT a number 1..65535. A progress bar is
shown when standard error is a terminal; a summary is printed at the end, also
after Ctrl-C.

Exit status: 0 when everything was sent (or sending was stopped by Ctrl-C),
1 when a file, host or send failed, 2 for a bad command line.
)";
}

}  // namespace tavelin::send
