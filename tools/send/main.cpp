// tavelin-send: sends audio to a Tavelin receiver as paced UDP datagrams of s16le mono
// 44.1 kHz. Everything runs on the main thread; SIGINT and SIGTERM only set a flag.
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_reader.h"
#include "file_source.h"
#include "options.h"
#include "pacer.h"
#include "progress.h"
#include "send_loop.h"
#include "source.h"
#include "udp_target.h"

using namespace tavelin::send;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A signal handler has no user data to write to; this flag is the one thing it touches.
volatile std::sig_atomic_t stopRequested = 0;

// Storing to a volatile sig_atomic_t is one of the few things a handler may do. The flag is read
// back through the pointer main() hands to sendPaced().
void requestStop(int) { stopRequested = 1; }

void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read or sleep returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void complain(const std::string& text) { std::fprintf(stderr, "tavelin-send: %s\n", text.c_str()); }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Picks the one source for the run and returns null with *error set when there is none. --tone is
// tested first; file is still "-" then, because applyPositional() refuses a FILE next to --tone.
std::unique_ptr<Source> openSource(const Options& options, std::string* error) {
  if (options.toneHz) return std::make_unique<ToneSource>(*options.toneHz);
  if (options.file == "-") {
    if (isatty(STDIN_FILENO) != 0) {
      *error = "standard input is a terminal; give FILE, pipe raw audio in, or use --tone";
      return nullptr;
    }
    return std::make_unique<RawSource>(STDIN_FILENO);
  }
  std::unique_ptr<Source> file = FileSource::open(options.file, error);
  // The right-hand side is built before the assignment, so the old text of *error ends up behind
  // the quoted path.
  if (!file) *error = "cannot read " + quoted(options.file) + ": " + *error;
  return file;
}

void printSummary(const SendStats& stats, const UdpTarget& target) {
  // Bytes divided by 88,200 bytes per second: 176,400 bytes count as 2.000 s of audio. Sent in 1
  // s, they show as 2.00x real time.
  const double audio = static_cast<double>(stats.bytes) / (double{kSampleRate} * kBytesPerSample);
  const double elapsed = static_cast<double>(stats.elapsedNs) / 1e9;
  // elapsedNs stays 0 when the source gave no data at all, hence the test before dividing.
  std::printf("%" PRIu64 " datagrams, %" PRIu64
              " bytes, %.3f s of audio in %.3f s (%.2fx real time) to %s%s\n",
              stats.datagrams, stats.bytes, audio, elapsed, elapsed > 0 ? audio / elapsed : 0.0,
              target.describe().c_str(), stats.stopped ? ", stopped" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    complain(parsed.error);
    std::fputs("Try 'tavelin-send --help' for more information.\n", stderr);
    return kExitUsage;
  }
  // Refers into `parsed`, which lives until main() returns.
  const Options& options = parsed.options;
  if (options.action == Options::Action::Help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.action == Options::Action::Version) {
    std::printf("tavelin-send (Tavelin) %s\n", TAVELIN_VERSION);
    return 0;
  }

  std::string error;
  const std::unique_ptr<Source> source = openSource(options, &error);
  if (!source) {
    complain(error);
    return kExitFailure;
  }
  const std::unique_ptr<UdpTarget> target = UdpTarget::open(options.host, options.port, &error);
  if (!target) {
    complain(error);
    return kExitFailure;
  }
  // Declared outside the branch because observers keeps a plain pointer to it during sendPaced(),
  // and close() below runs either way; on a log that was never opened it just returns true.
  TimestampLog log;
  std::vector<SendObserver*> observers;
  if (!options.timestampsPath.empty()) {
    if (!log.open(options.timestampsPath, &error)) {
      complain("cannot write " + quoted(options.timestampsPath) + ": " + error);
      return kExitFailure;
    }
    // Observers are called in the order they are added, so a datagram is logged before the
    // progress line is redrawn.
    observers.push_back(&log);
  }

  std::optional<std::uint64_t> limit;
  // The limit is counted in samples, not bytes: --seconds 0.5 gives 22050. Without --seconds it
  // stays empty.
  if (options.seconds) limit = std::llround(*options.seconds * kSampleRate);
  BlockReader blocks(*source, options.loop, limit);
  Progress progress(blocks.totalBytes());
  const bool showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;
  if (showProgress) observers.push_back(&progress);
  std::vector<std::uint8_t> buffer(options.blockBytes);
  Pacer pacer(options.rate);

  // Installed only after the source, the target and the log are open. Until here Ctrl-C keeps its
  // default action and ends the program at once, even during a slow name lookup.
  installStopHandler();
  const SendStats stats = sendPaced(blocks, *target, pacer, buffer, observers, &stopRequested);
  // Erases the progress line first, so that the messages below don't land in the middle of it.
  if (showProgress) progress.finish();

  // The checks below don't exclude one another: each failure gets its own message, and the summary
  // still reports what was sent before it.
  int status = 0;
  if (!stats.error.empty()) {
    complain("cannot send to " + target->describe() + ": " + stats.error);
    status = kExitFailure;
  }
  // A source's read() returns 0 both at the end and on a failure, so only error() tells a cut-off
  // stream from a finished one.
  if (!source->error().empty()) {
    complain("cannot read " + quoted(options.file) + ": " + source->error());
    status = kExitFailure;
  }
  // The log is buffered, so a full disk may show up only when close() flushes it. That is why its
  // result counts towards the exit status.
  if (!log.close(&error)) {
    complain("cannot write " + quoted(options.timestampsPath) + ": " + error);
    status = kExitFailure;
  }
  if (!options.quiet) printSummary(stats, *target);
  return status;
}
