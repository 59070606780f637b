// A sender thread blasts 127.0.0.1 for a bounded time while the receiver, pinned to one
// CPU, drains its socket through the real event loop path (read notice -> OnReceive).
// Prints datagrams sent and drained per second for each backend and datagram size.
#include <time.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/output/wave_backend.h"
#include "bench/common/bench_backend.h"
#include "bench/common/bench_socket.h"

#ifdef TAVELIN_HAVE_PULSE
#include "pulse_server.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double sentPerSecond = 0;
  double drainedPerSecond = 0;
  double cpuPercent = 0;  // of the receiver's thread, of one core
};

// Counts the calling thread alone, so the sender thread's work stays out of the receiver's figure.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Spins the event loop until `done` or two seconds are up.
template <class Done>
bool SpinUntil(Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!done() && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asks once more, so that a condition met by the last round of events counts even when the
  // deadline has passed.
  return done();
}

// Measures one row on a path that has already started. The calling thread runs the event loop and
// so does the receiving, while a second thread sends. Returns false only when the buffers could
// not be filled beforehand; `result` is then left untouched.
bool Flood(AudioPath& path, size_t bytes, double seconds, int senderCpu, bool held,
           Result* result) {
  const quint16 port = path.m_socket.LocalPort();
  if (held) {
    // Both buffers with the device: every later datagram takes the drop path.
    LoopbackBlaster primer(port, bytes);
    primer.Send(2);
    if (!SpinUntil([&] { return path.FreeBuffers() == 0; })) return false;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  // A new Linux thread inherits its creator's CPU mask, so without a CPU of its own the sender
  // shares the receiver's.
  std::thread sender([&] {
    if (senderCpu >= 0) PinToCpu(senderCpu);
    LoopbackBlaster blaster(port, bytes);
    // Bounded: the main thread stops it after `seconds`; a hard cap guards the rest.
    const auto cap = Clock::now() + std::chrono::duration<double>(seconds + 5);
    // The flag and the clock are looked at once per batch of 64, which keeps their cost out of the
    // sending rate. Relaxed order is enough, as the flag guards no other data and the total is
    // read after the join.
    while (!stop.load(std::memory_order_relaxed) && Clock::now() < cap)
      sent.fetch_add(static_cast<uint64_t>(blaster.Send(64)), std::memory_order_relaxed);
  });
  // The starting counts are taken after any priming, so the two primer datagrams are not part of
  // the drained figure.
  const uint64_t before = path.m_socket.Notices();
  const double cpuBefore = ThreadCpuSeconds();
  const auto start = Clock::now();
  // The timer is set before exec() because that call blocks until quit; the socket's notices are
  // delivered inside it.
  QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(),
                     &QCoreApplication::quit);
  QCoreApplication::exec();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuBefore;
  // Read before the sender is stopped and joined, so that the count, the CPU time and the elapsed
  // time cover the same stretch.
  const uint64_t drained = path.m_socket.Notices() - before;
  stop = true;
  sender.join();
  result->sentPerSecond = static_cast<double>(sent.load()) / elapsed;
  result->drainedPerSecond = static_cast<double>(drained) / elapsed;
  result->cpuPercent = 100.0 * cpu / elapsed;
  return true;
}

struct Options {
  double seconds = 3;
  // A negative CPU number leaves the choice to main.
  int receiverCpu = -1;
  int senderCpu = -1;
  bool pulse = true;
};

// An unknown option, or one whose value is missing at the end of the line, gives false, and main
// then prints the usage. The length must be above 0 and at most 60 seconds.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue)
      options->seconds = std::stod(argv[++i]);
    else if (arg == "--receiver-cpu" && hasValue)
      options->receiverCpu = std::stoi(argv[++i]);
    else if (arg == "--sender-cpu" && hasValue)
      options->senderCpu = std::stoi(argv[++i]);
    else if (arg == "--no-pulse")
      options->pulse = false;
    else
      return false;
  }
  return options->seconds > 0 && options->seconds <= 60;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--seconds S (default 3, at most 60)] [--receiver-cpu N] "
                 "[--sender-cpu N] [--no-pulse]\n",
                 argv[0]);
    return 2;
  }
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  // With two or more CPUs the receiver gets 1 and the sender 0, so they don't compete. With one,
  // or when the count is unknown and comes back as 0, the receiver takes CPU 0 and the sender is
  // not pinned.
  if (options.receiverCpu < 0) options.receiverCpu = cpus > 1 ? 1 : 0;
  if (options.senderCpu < 0) options.senderCpu = cpus > 1 ? 0 : -1;
  if (!PinToCpu(options.receiverCpu)) {
    std::fprintf(stderr, "cannot pin the receiver to CPU %d\n", options.receiverCpu);
    return 1;
  }

  struct Mode {
    const char* name;
    std::unique_ptr<BenchWaveBackend> backend;  // none: the PulseAudio backend
    bool held;
  };
  std::vector<Mode> modes;
  modes.push_back({"play, instant backend",
                   std::make_unique<BenchWaveBackend>(BenchWaveBackend::Mode::Instant), false});
  modes.push_back({"drop, buffers held",
                   std::make_unique<BenchWaveBackend>(BenchWaveBackend::Mode::Held), true});
#ifdef TAVELIN_HAVE_PULSE
  // Declared outside the block that starts it, so the server lives until main returns and is there
  // for every row.
  std::unique_ptr<PrivatePulseServer> server;
  if (options.pulse) {
    server = std::make_unique<PrivatePulseServer>();
    if (server->Start())
      modes.push_back({"PulseAudio null sink", nullptr, false});
    else
      std::fprintf(stderr, "no private sound server; PulseAudio row left out\n");
  }
#endif

  std::printf("Loopback flood, %.1f s per row; receiver on CPU %d, sender on CPU %d\n",
              options.seconds, options.receiverCpu, options.senderCpu);
  std::printf("%-24s %7s %12s %12s %9s %12s\n", "backend", "bytes", "sent/s", "drained/s",
              "rx CPU %", "us/datagram");
  int failures = 0;
  for (Mode& mode : modes) {
    for (size_t bytes : {size_t{64}, size_t{10240}}) {
      // The path is started with this row's backend in place and destroyed at the end of the inner
      // scope, before the backend is taken away again. Keep that order, since the path may still
      // need the backend while it closes.
      SetWaveBackend(mode.backend.get());
      Result result;
      bool ok = false;
      {
        AudioPath path;
        ok = path.Start(0, 0) &&
             Flood(path, bytes, options.seconds, options.senderCpu, mode.held, &result);
        if (!ok) std::fprintf(stderr, "%s: %s\n", mode.name, qPrintable(path.Error()));
      }
      SetWaveBackend(nullptr);
      // A failed row is counted and skipped, and the remaining rows still run.
      if (!ok) {
        ++failures;
        continue;
      }
      // Percent of a core to microseconds per datagram: 50 % at 100,000 datagrams a second is 1e4
      // * 50 / 100,000 = 5. Nothing drained gives 0 instead of a division by zero.
      const double usPer =
          result.drainedPerSecond > 0 ? 1e4 * result.cpuPercent / result.drainedPerSecond : 0;
      std::printf("%-24s %7zu %12.0f %12.0f %9.1f %12.2f\n", mode.name, bytes, result.sentPerSecond,
                  result.drainedPerSecond, result.cpuPercent, usPer);
      std::fflush(stdout);
    }
  }
  std::printf("target: 200000 small datagrams/s drained on one core\n");
  // The exit status tells only whether every row ran; the target above is printed for the reader
  // and not compared with the results.
  return failures == 0 ? 0 : 1;
}
