// Tavelin's audio path without the dialog, for measuring it from outside: the pool, the
// device context and the socket wired as the dialog wires them, on the PulseAudio
// backend. Prints "ready PORT" once playing, and stops when its standard input closes.
// With --status-log FILE it appends a line to FILE whenever the device's underruns, delay
// target or catch-ups change, stamped on CLOCK_MONOTONIC as the sender's log is, so that a
// trace shows what raised the target.
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "audio/output/waveout.h"
#include "bench/common/bench_socket.h"
#include "timed_recorder.h"

namespace {

// The device whose name is `name`, or -1.
int FindDevice(const QString& name) {
  const unsigned count = waveOutGetNumDevs();
  for (unsigned d = 0; d < count; ++d) {
    WAVEOUTCAPSW caps;
    if (waveOutGetDevCapsW(d, &caps, sizeof caps) == WAVEOUT_OK &&
        QString::fromUtf16(caps.szPname) == name)
      return static_cast<int>(d);
  }
  return -1;
}

// Polls the device's status; a line whenever a count or the target changes. Owns `file`.
class StatusLog {
 public:
  StatusLog(FILE* file, HWAVEOUT device) : m_file(file), m_device(device) {
    std::fprintf(m_file, "start %.6f\n", MonotonicSeconds());
  }
  ~StatusLog() { std::fclose(m_file); }
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;

  void Poll() {
    WAVEOUTSTATUS s;
    if (waveOutGetStatus(m_device, &s, sizeof s) != WAVEOUT_OK) return;
    if (m_logged && s.underruns == m_last.underruns && s.targetUs == m_last.targetUs &&
        s.catchUps == m_last.catchUps)
      return;
    std::fprintf(m_file,
                 "status %.6f underruns %llu target_ms %.1f delay_ms %.1f correction_ppm %d "
                 "catch_ups %u\n",
                 MonotonicSeconds(), static_cast<unsigned long long>(s.underruns),
                 s.targetUs / 1000.0, s.delayUs / 1000.0, s.correctionPpm, s.catchUps);
    std::fflush(m_file);
    m_last = s;
    m_logged = true;
  }

 private:
  FILE* m_file;
  HWAVEOUT m_device;
  WAVEOUTSTATUS m_last;
  bool m_logged = false;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const qsizetype portAt = args.indexOf(QStringLiteral("--port"));
  const qsizetype sinkAt = args.indexOf(QStringLiteral("--device-name"));
  const qsizetype logAt = args.indexOf(QStringLiteral("--status-log"));
  if (portAt < 0 || portAt + 1 >= args.size() || (sinkAt >= 0 && sinkAt + 1 >= args.size()) ||
      (logAt >= 0 && logAt + 1 >= args.size())) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(QCoreApplication::translate(
                     "receiver",
                     "usage: tavelin-bench-receiver --port N [--device-name NAME] "
                     "[--status-log FILE]")));
    return 2;
  }
  const quint16 port = static_cast<quint16>(args[portAt + 1].toUInt());
  const int device = sinkAt < 0 ? (waveOutGetNumDevs() > 0 ? 0 : -1) : FindDevice(args[sinkAt + 1]);
  if (device < 0) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(QCoreApplication::translate("receiver", "no such output device")));
    return 1;
  }

  AudioPath path;
  if (!path.Start(static_cast<unsigned>(device), port)) {
    std::fprintf(stderr, "%s\n", qPrintable(path.Error()));
    return 1;
  }

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char scratch[64];
    if (read(STDIN_FILENO, scratch, sizeof scratch) <= 0) QCoreApplication::quit();
  });
  std::optional<StatusLog> log;
  QTimer poll;
  if (logAt >= 0) {
    const QByteArray name = QFile::encodeName(args[logAt + 1]);
    FILE* file = std::fopen(name.constData(), "a");
    if (!file) {
      std::perror(name.constData());
      return 1;
    }
    log.emplace(file, path.m_context.m_hWaveOut);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] { log->Poll(); });
    poll.start(100);  // ten wake-ups a second: little beside what is measured
  }
  std::printf("ready %u\n", path.m_socket.LocalPort());
  std::fflush(stdout);
  return QCoreApplication::exec();
}
