// Tavelin's audio path without the dialog, for measuring it from outside: the pool, the
// device context and the socket wired as the dialog wires them, on the PulseAudio
// backend. Prints "ready PORT" once playing, and stops when its standard input closes.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/output/waveout.h"
#include "bench/common/bench_socket.h"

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const qsizetype portAt = args.indexOf(QStringLiteral("--port"));
  const qsizetype sinkAt = args.indexOf(QStringLiteral("--device-name"));
  if (portAt < 0 || portAt + 1 >= args.size() || (sinkAt >= 0 && sinkAt + 1 >= args.size())) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(QCoreApplication::translate(
                     "receiver", "usage: tavelin-bench-receiver --port N [--device-name NAME]")));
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
  std::printf("ready %u\n", path.m_socket.LocalPort());
  std::fflush(stdout);
  return QCoreApplication::exec();
}
