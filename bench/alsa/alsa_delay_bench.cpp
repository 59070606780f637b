// Send-to-sound delay of the whole audio path on ALSA: a thread sends distinct 10,240-byte
// blocks to 127.0.0.1 at real-time pace (or faster by --fast PPM), the receiver and the
// ALSA backend play them on a real-time test device, and each block's delay is the time
// from its send to its first sample's turn at the device. Also prints the device's
// underruns and the process's CPU time.
//
//   tavelin_bench_alsa_delay [--seconds N] [--fast PPM]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alsa_config.h"
#include "audio/buffer_pool.h"
#include "audio/output/alsa_backend.h"
#include "audio/output/wave_backend.h"
#include "audio/receiver_socket.h"
#include "pulse_server.h"
#include "test_util.h"

namespace {

constexpr double kRate = 44100;

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's thread named `name` so far; 0 when there is none.
double ThreadCpuSeconds(const char* name) {
  QDir tasks("/proc/self/task");
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    std::ifstream comm(tasks.filePath(tid + "/comm").toStdString());
    std::string id;
    if (!std::getline(comm, id) || id != name) continue;
    std::ifstream stat(tasks.filePath(tid + "/stat").toStdString());
    std::string text{std::istreambuf_iterator<char>(stat), {}};
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
      if (i >= 12) ticks += std::stod(field);
    return ticks / sysconf(_SC_CLK_TCK);
  }
  return 0;
}

// Play time of every recorded frame, from the device's starts: frame k of a run that
// started at `ns` with `first` frames recorded before plays at ns + (k - first) / rate.
struct Start {
  int64_t ns;
  unsigned long long first;
};

int64_t PlayTime(const std::vector<Start>& starts, unsigned long long frame) {
  const Start* run = &starts.front();
  for (const Start& start : starts)
    if (start.first <= frame) run = &start;
  return run->ns + static_cast<int64_t>((frame - run->first) * 1e9 / kRate);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 20;
  double fastPpm = 0;
  AlsaLatency latency;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--seconds")) seconds = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--fast")) fastPpm = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--period")) latency.periodFrames = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--buffer")) latency.bufferFrames = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--lead")) latency.leadFrames = atoi(argv[i + 1]);
  }
  AlsaTestConfig config;
  if (!config.Ok()) return 1;
  const std::unique_ptr<IWaveBackend> backend = MakeAlsaWaveBackend(latency);
  SetWaveBackend(backend.get());
  unsigned device = 0;
  const unsigned count = waveOutGetNumDevs();
  WAVEOUTCAPSW caps;
  for (unsigned d = 0; d < count; ++d)
    if (waveOutGetDevCapsW(d, &caps, sizeof caps) == WAVEOUT_OK &&
        QString::fromUtf16(caps.szId) == "tav_paced")
      device = d;

  CBufferPool pool;
  pool.Initialize();
  CWaveOutContext context;
  context.m_pPool = &pool;
  CReceiverSocket socket;
  socket.m_pWaveOut = &context;
  socket.m_pPool = &pool;
  if (OpenWaveOutDevice(context, device) != WAVEOUT_OK || !socket.Create(0)) {
    std::fprintf(stderr, "cannot open: %s\n", waveOutGetErrorText(WAVEOUT_ERR_FAILED).c_str());
    return 1;
  }

  const int blocks = static_cast<int>(seconds * kRate * 2 / kBufferBytes);
  std::vector<std::vector<char>> sent;
  for (int i = 0; i < blocks; ++i) sent.push_back(TestBlock(kBufferBytes, 5000 + i));
  std::vector<int64_t> sendNs(blocks);
  std::atomic<bool> done{false};
  const double cpuBefore = CpuSeconds();
  const quint16 port = socket.LocalPort();
  std::thread sender([&] {
    LoopbackSender out;
    const double periodNs = kBufferBytes / 2 / kRate * 1e9 / (1 + fastPpm / 1e6);
    const int64_t t0 = NowNs() + 50000000;
    for (int i = 0; i < blocks; ++i) {
      const int64_t due = t0 + static_cast<int64_t>(i * periodNs);
      const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      sendNs[i] = NowNs();
      out.Send(port, sent[i]);
    }
    done = true;
  });
  const int64_t started = NowNs();
  // The event loop as the program runs it, until the last block had time to play.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done) QTimer::singleShot(500, &app, &QCoreApplication::quit);
    if (done) poll.stop();
  });
  poll.start(50);
  app.exec();
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = (NowNs() - started) / 1e9;
  const double writerCpu = ThreadCpuSeconds("tavelin-alsa");
  // Then two seconds with nothing to play: the writer must sleep.
  QTimer::singleShot(2000, &app, &QCoreApplication::quit);
  app.exec();
  const double idleCpu = ThreadCpuSeconds("tavelin-alsa") - writerCpu;
  sender.join();
  WAVEOUTSTATUS status;
  waveOutGetStatus(context.m_hWaveOut, &status, sizeof status);
  socket.Close();
  CloseWaveOutDevice(context);
  SetWaveBackend(nullptr);

  std::ifstream raw(config.File("tav_paced", "raw"), std::ios::binary);
  const std::vector<char> played{std::istreambuf_iterator<char>(raw), {}};
  std::ifstream timeline(config.File("tav_paced", "timeline"));
  std::vector<Start> starts;
  for (Start start; timeline >> start.ns >> start.first;) starts.push_back(start);
  std::vector<double> delays;
  int missing = 0;
  auto from = played.begin();
  for (int i = 0; i < blocks; ++i) {
    auto at = std::search(from, played.end(), sent[i].begin(), sent[i].begin() + 64);
    if (at == played.end() || starts.empty()) {
      ++missing;
      continue;
    }
    const auto frame = static_cast<unsigned long long>(at - played.begin()) / 2;
    delays.push_back((PlayTime(starts, frame) - sendNs[i]) / 1e6);
    from = at;
  }
  if (delays.empty()) return 1;
  std::printf("blocks %d at %+.0f ppm over %d s: played %zu, dropped %d\n", blocks, fastPpm,
              seconds, delays.size(), missing);
  std::printf("send-to-sound delay: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
              Percentile(delays, 0.5), Percentile(delays, 0.95),
              *std::max_element(delays.begin(), delays.end()));
  std::printf("device starts %zu, underruns %llu (each start after the first followed one)\n",
              starts.size(), static_cast<unsigned long long>(status.underruns));
  std::printf(
      "CPU %.2f %% of a core (whole process, sender and test device included); "
      "writer thread %.2f %%, idle for 2 s afterwards %.2f %%\n",
      100 * cpu / wall, 100 * writerCpu / wall, 100 * idleCpu / 2);
  return 0;
}
