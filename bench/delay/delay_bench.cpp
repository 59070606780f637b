// Send-to-sound delay of Tavelin, and of other receivers side by side: each is fed the
// same tagged blocks by the companion sender and plays on the same private null sink,
// whose monitor tells when each block was heard. Prints one table.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pipewire_server.h"
#include "pulse_server.h"
#include "scenario.h"
#include "timed_recorder.h"

namespace {

// With no arguments the bench measures only tavelin on the pulse server. Each name in receivers is
// run on each kind in servers, so two receivers on two servers give four rows. An empty trace path
// means that no trace is written.
struct Options {
  std::vector<std::string> receivers{"tavelin"};
  std::vector<std::string> servers{"pulse"};
  PhaseOptions phases;
  std::string sender = TAVELIN_SEND_PATH;
  std::string receiver = TAVELIN_RECEIVER_PATH;
  std::string trace;
  bool noRewinds = false;
};

// Cuts at commas and keeps empty parts between them: "a,,b" gives three parts, the middle one
// empty, while an empty text gives no parts at all. Names are not checked here; one that MakeSpec
// does not know ends up as a row with an error.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts;
}

// An option that takes a value matches only when another argument follows it, so a trailing
// "--flood" falls through to the last branch and fails like an unknown option. Options apply from
// left to right and the last one wins. The ranges are checked once at the end, on the combined
// result, because some limits depend on two fields.
bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--receivers" && more) {
      o->receivers = Split(argv[++i]);
      // Only the word alone stands for the whole list. In "all,tavelin" it stays an ordinary name,
      // which MakeSpec then turns down.
      if (o->receivers == std::vector<std::string>{"all"})
        o->receivers = {"tavelin", "gst-60ms", "gst-default", "socat-pacat"};
    } else if (arg == "--server" && more) {
      const std::string kind = argv[++i];
      if (kind != "pulse" && kind != "pipewire" && kind != "both") return false;
      o->servers = kind == "both" ? std::vector<std::string>{"pulse", "pipewire"}
                                  : std::vector<std::string>{kind};
    } else if (arg == "--realtime" && more) {
      o->phases.realtimeSeconds = std::stod(argv[++i]);
    } else if (arg == "--flood" && more) {
      o->phases.floodSeconds = std::stod(argv[++i]);
    } else if (arg == "--flood-rate" && more) {
      o->phases.floodRate = std::stod(argv[++i]);
    } else if (arg == "--drift" && more) {
      o->phases.driftSeconds = std::stod(argv[++i]);
    } else if (arg == "--drift-ppm" && more) {
      o->phases.driftPpm = std::stod(argv[++i]);
    } else if (arg == "--block" && more) {
      o->phases.datagramBytes = std::stoul(argv[++i]);
    } else if (arg == "--quick") {
      // These overwrite durations given earlier on the command line, so "--quick --drift 60"
      // drifts for 60 s but "--drift 60 --quick" for 20 s.
      o->phases.realtimeSeconds = 10;
      o->phases.recoverySeconds = 3;
      o->phases.driftSeconds = 20;
    } else if (arg == "--sender" && more) {
      o->sender = argv[++i];
    } else if (arg == "--receiver" && more) {
      o->receiver = argv[++i];
    } else if (arg == "--trace" && more) {
      o->trace = argv[++i];
    } else if (arg == "--no-rewinds") {
      o->noRewinds = true;
    } else {
      return false;
    }
  }
  // The real-time phase must outlast its warm-up by more than a second, or too few blocks would be
  // left to take a median from. A drift phase needs more than 10 s after the warm-up, so that its
  // first and last windows of 5 s do not overlap; zero skips it. The drift must be positive
  // because the scenario runs it with both signs: 50,000 ppm means rates of 1.05 and 0.95.
  // Datagrams must be even to hold whole 16-bit samples.
  const PhaseOptions& p = o->phases;
  return p.realtimeSeconds > p.warmupSeconds + 1 && p.realtimeSeconds <= 600 &&
         p.floodSeconds >= 0 && p.floodSeconds <= 10 && p.floodRate >= 1 && p.floodRate <= 100 &&
         p.driftSeconds >= 0 && p.driftSeconds <= 600 &&
         (p.driftSeconds == 0 || p.driftSeconds > p.warmupSeconds + 10) && p.driftPpm > 0 &&
         p.driftPpm <= 50'000 && p.datagramBytes >= 2 && p.datagramBytes <= 10'240 &&
         p.datagramBytes % 2 == 0;
}

// Looks through PATH in its order and skips empty entries, which a shell would take as the current
// directory. An unset PATH finds nothing.
bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Fills in the commands that start one receiver. The marks {port} and {sink} stay in the text,
// since the port is chosen only when a phase starts, in Scenario::StartReceiver. Two commands mean
// a pipeline from the first to the second. False means an unknown name or a program that is not
// installed, and the caller then reports a row without running anything.
bool MakeSpec(const std::string& name, const Options& o, ReceiverSpec* spec) {
  // The datagrams carry bare samples with no header that names their format, so the pipeline has
  // to be told it: 16-bit little-endian, mono, 44100 Hz. The pacat command below states the same
  // format; all receivers must agree with the sender or their delays could not be compared.
  const std::vector<std::string> parse = {"!",
                                          "rawaudioparse",
                                          "use-sink-caps=false",
                                          "format=pcm",
                                          "pcm-format=s16le",
                                          "sample-rate=44100",
                                          "num-channels=1",
                                          "!",
                                          "pulsesink",
                                          "device={sink}"};
  spec->name = name;
  if (name == "tavelin") {
    // Tavelin picks its device by the sink's description, the other receivers by the sink's name.
    // This text must therefore stay equal to the description given to NullSink in MeasureOn, or
    // the receiver finds no device and exits.
    spec->commands = {{o.receiver, "--port", "{port}", "--device-name", "Tavelin Bench"}};
    // Its underruns and target changes beside the trace, to tell what raised the delay.
    if (!o.trace.empty()) {
      spec->commands[0].push_back("--status-log");
      spec->commands[0].push_back(o.trace + ".status");
    }
    // Makes the scenario wait for the line "ready PORT" on standard output instead of sleeping for
    // a fixed time, and lets it end the receiver by closing its standard input.
    spec->announcesReady = true;
    return true;
  }
  if (name == "gst-60ms" || name == "gst-default") {
    if (!OnPath("gst-launch-1.0")) return false;
    std::vector<std::string> command = {"gst-launch-1.0", "-q", "udpsrc", "port={port}"};
    command.insert(command.end(), parse.begin(), parse.end());
    // The unit is microseconds, so this asks for 60 ms. It has to come last: a property belongs to
    // the element named before it, here pulsesink.
    if (name == "gst-60ms") command.push_back("buffer-time=60000");
    spec->commands = {command};
    return true;
  }
  if (name == "socat-pacat") {
    if (!OnPath("socat") || !OnPath("pacat")) return false;
    // The transfer size of 65536 bytes takes in the largest datagram that Parse allows, 10,240
    // bytes, in one read; a UDP read into a smaller buffer drops the rest.
    spec->commands = {{"socat", "-u", "-b", "65536", "UDP-RECV:{port}", "STDOUT"},
                      {"pacat", "--playback", "--device={sink}", "--format=s16le", "--rate=44100",
                       "--channels=1", "--raw"}};
    return true;
  }
  return false;
}

// Results that were never measured are kept as -1 and come out as a dash, so they cannot be taken
// for a delay of zero. Memory and gaps per minute go through here too: 12.34 gives "12.3".
std::string Ms(double value) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The counts of a drift run start at zero, so a run that did not take place would look perfect if
// they were printed as they are.
std::string Count(bool ran, int value) { return ran ? std::to_string(value) : "-"; }

void PrintTable(const std::vector<Row>& rows, const PhaseOptions& p) {
  std::printf(
      "\nDatagrams of %zu bytes. Real-time pace %.0f s (first %.0f s left out); flood %.0f s at "
      "%.0fx between 2 s and %.0f s at real-time pace. Delays in ms, memory in MB; srv%%: the "
      "sound server's "
      "processes (recording the monitor too). flood:<60: from the flood's end until a block "
      "plays under 60 ms; settled: until blocks play and stay within 10 ms of the delay "
      "before the flood (before); part: blocks not lost but heard without their start and "
      "tag (a cut, or what the server took back at the end of a gap); stalls: wake-ups of a "
      "probe thread 5 ms or more late (the machine held every thread up), the worst of them, "
      "and the gaps that came within 150 ms after one (at stall).\n",
      p.datagramBytes, p.realtimeSeconds, p.warmupSeconds, p.floodSeconds, p.floodRate,
      p.recoverySeconds);
  std::printf(
      "%-12s %-8s %7s %7s %5s %5s %8s %6s %6s %8s %6s %6s %6s %6s %6s | %6s %9s %8s %9s %7s\n",
      "receiver", "server", "median", "p95", "lost", "part", "gaps/min", "stalls", "worst",
      "at stall", "CPU%", "run%", "srv%", "RSS", "HWM", "before", "flood:<60", "settled",
      "1s after", "HWM");
  // Tells three outcomes apart: a dash when the flood phase did not run or failed, "never" when it
  // ran but the delay did not come down in the time watched, and otherwise the milliseconds.
  const auto flood = [](const Row& r, double ms) {
    return !r.flooded ? std::string("-") : ms < 0 ? std::string("never") : Ms(ms);
  };
  for (const Row& r : rows) {
    // A row with an error has no results to show, so the message takes the place of the columns.
    // The drift table leaves such rows out.
    if (!r.error.empty()) {
      std::printf("%-12s %-8s %s\n", r.name.c_str(), r.server.c_str(), r.error.c_str());
      continue;
    }
    std::printf(
        "%-12s %-8s %7s %7s %5d %5d %8s %6d %6s %8d %6.2f %6.2f %6.2f %6s %6s | %6s %9s %8s %9s "
        "%7s\n",
        r.name.c_str(), r.server.c_str(), Ms(r.medianMs).c_str(), Ms(r.p95Ms).c_str(), r.lost,
        r.partial, Ms(r.gapsPerMinute).c_str(), r.stalls.count, Ms(r.stalls.worstMs).c_str(),
        r.stalls.gaps, r.cpuPercent, r.runCpuPercent, r.serverCpuPercent, Ms(r.rssMb).c_str(),
        Ms(r.hwmMb).c_str(), Ms(r.beforeFloodMs).c_str(),
        flood(r, std::max(-1.0, r.recoverMs)).c_str(), flood(r, r.settleMs).c_str(),
        Ms(r.delay1sMs).c_str(), Ms(r.floodHwmMb).c_str());
  }
  if (p.driftSeconds > 0) {
    std::printf(
        "\nA sender whose clock runs %.0f ppm fast, then one %.0f ppm slow, %.0f s each: median "
        "delay over the first and the last 5 s, the highest, blocks lost, blocks heard in part, "
        "gaps (the sink ran dry), the machine's stalls and the gaps at one.\n",
        p.driftPpm, p.driftPpm, p.driftSeconds);
    std::printf("%-12s %-8s | %7s %7s %7s %5s %5s %5s %6s %8s | %7s %7s %7s %5s %5s %5s %6s %8s\n",
                "receiver", "server", "fast:5s", "end", "max", "lost", "part", "gaps", "stalls",
                "at stall", "slow:5s", "end", "max", "lost", "part", "gaps", "stalls", "at stall");
    for (const Row& r : rows) {
      if (!r.error.empty()) continue;
      std::printf("%-12s %-8s", r.name.c_str(), r.server.c_str());
      // The entries come in the order of the headings, the fast sender first and then the slow
      // one, as Scenario::Run fills them.
      for (const DriftRow& d : r.drift)
        std::printf(" | %7s %7s %7s %5s %5s %5s %6s %8s", Ms(d.startMs).c_str(),
                    Ms(d.endMs).c_str(), Ms(d.maxMs).c_str(), Count(d.ran, d.lost).c_str(),
                    Count(d.ran, d.partial).c_str(), Count(d.ran, d.gaps).c_str(),
                    Count(d.ran, d.stalls.count).c_str(), Count(d.ran, d.stalls.gaps).c_str());
      std::printf("\n");
    }
  }
  std::printf(
      "Targets for tavelin: median <= 15 ms with no gaps; within 10 ms of its delay within "
      "1000 ms of a flood's end; drifting senders: no block lost and no gap; CPU <= 0.42 %%; "
      "RSS <= 35 MB.\n");
}

// Starts a private server of kind `kind` with the bench's sink and measures every receiver
// on it; appends their rows. PipeWire runs with its own default cycle, as on a desktop: the
// bench's recorder asks for cycles of 512 frames, as Tavelin's stream does, and the test
// harness's recorders, which would set 256, are ended.
void MeasureOn(const std::string& kind, const Options& options, FILE* trace,
               const std::string& work, std::vector<Row>* rows) {
  const std::vector<NullSink> sinks = {{"tavelin_bench", "Tavelin Bench", options.noRewinds}};
  // Declared before the recorder and the scenario so that it is destroyed after them, on the early
  // returns as well: the server outlives whatever is connected to it.
  std::unique_ptr<TestSoundServer> server;
  if (kind == "pipewire")
    server = std::make_unique<PrivatePipeWireServer>(sinks, 0);
  else
    server = std::make_unique<PrivatePulseServer>(sinks);
  // When the server or the recorder fails, no receiver can be measured on it. Each still gets a
  // row with the reason, so the table shows what was asked for and the other server can go on.
  const auto fail = [&](const char* error) {
    for (const std::string& name : options.receivers) {
      rows->push_back({});
      rows->back().name = name;
      rows->back().server = kind;
      rows->back().error = error;
    }
  };
  if (!server->Start()) return fail("the private sound server did not start");
  TimedRecorder recorder;
  // A block's delay is the recorder's time for its first sample minus the time it was sent, so the
  // way samples are dated enters every result. It is chosen by the kind of server.
  const auto timing =
      kind == "pipewire" ? TimedRecorder::Timing::kReadEnd : TimedRecorder::Timing::kServerLatency;
  if (!recorder.Start("tavelin_bench", timing)) return fail("cannot record the sink's monitor");
  server->StopMonitors();
  // One scenario serves all receivers on this server. Its block numbers run on from one receiver
  // to the next, so a tag left over from an earlier one falls outside the range searched later.
  Scenario scenario(recorder, "tavelin_bench", options.sender, work);
  scenario.SetTrace(trace);
  scenario.SetServerPids(server->Pids());
  for (const std::string& name : options.receivers) {
    ReceiverSpec spec;
    if (!MakeSpec(name, options, &spec)) {
      rows->push_back({});
      rows->back().name = name;
      rows->back().error = "not available (scripts/bench.sh --compare installs it)";
    } else {
      std::fprintf(stderr, "measuring %s on %s ...\n", name.c_str(), kind.c_str());
      rows->push_back(scenario.Run(spec, options.phases));
    }
    // Set after both branches because neither Scenario::Run nor the error row above fills in the
    // server.
    rows->back().server = kind;
  }
  recorder.Stop();
}

}  // namespace

// Returns 2 for bad arguments and 0 otherwise, even when some rows hold errors; those show only in
// the table.
int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--receivers all|tavelin,gst-60ms,gst-default,socat-pacat] "
                 "[--server pulse|pipewire|both] [--realtime S] [--flood S (0: none)] "
                 "[--flood-rate F] [--drift S (0: none)] [--drift-ppm P] [--block BYTES] [--quick] "
                 "[--sender PATH] "
                 "[--receiver PATH] [--trace FILE] [--no-rewinds]\n",
                 argv[0]);
    return 2;
  }
  // Writing to a pipe whose reader has exited then fails with an error instead of ending the whole
  // bench. Ignored signals stay ignored across exec, so the children start with this setting too.
  signal(SIGPIPE, SIG_IGN);
  // The process ID in the name keeps two benches running at once from overwriting each other's
  // send times.
  const std::string work =
      std::filesystem::temp_directory_path() / ("tavelin-delay-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  FILE* trace = options.trace.empty() ? nullptr : std::fopen(options.trace.c_str(), "w");
  // Each receiver appends its own status lines; this run's start empty.
  if (trace) std::filesystem::remove(options.trace + ".status");
  std::vector<Row> rows;
  // The servers are measured one after the other and share the row list, so the table is printed
  // once, after the last has been stopped.
  for (const std::string& kind : options.servers) MeasureOn(kind, options, trace, work, &rows);
  if (trace) std::fclose(trace);
  std::filesystem::remove_all(work);
  PrintTable(rows, options.phases);
  return 0;
}
