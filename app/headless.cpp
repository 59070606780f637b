/*
 * Runs playback without a window. Run lays the command line's choices over the saved ones, wires
 * the audio objects together on its own stack, starts them and stays in the event loop until a
 * signal quits it. It then stops the path and prints the totals. Results go to standard output,
 * errors and status lines to standard error, so that the two can be redirected apart.
 */
#include "app/headless.h"

#include <QTimer>
#include <cstdio>

#include "app/audio_path.h"
#include "app/command_line.h"
#include "app/device_list.h"
#include "app/signal_watcher.h"
#include "app/status_model.h"
#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"
#include "settings/network_settings.h"
#include "settings/settings.h"

namespace {

void PrintLine(FILE* stream, const QString& text) {
  // Flushed line by line, so that a log or a pipe gets each line as it happens and not when a
  // buffer fills.
  std::fprintf(stream, "%s\n", text.toUtf8().constData());
  std::fflush(stream);
}

// Messages are one line each, as logs want them.
void PrintError(const QString& text) {
  PrintLine(stderr, QStringLiteral("%1: %2").arg(
                        QCoreApplication::applicationName(),
                        QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
}

}  // namespace

int CHeadless::Run(const StartOptions& options) {
  const LoadedSettings saved = LoadSettings();
  NetworkSettings network = LoadNetworkSettings().value_or(NetworkSettings{});
  options.network.ApplyTo(network);
  // With neither an option nor a saved port the text is empty, and the Start answers with its
  // request for a port number.
  const QString portText = options.port ? *options.port : saved.portText.value_or(QString());
  const QList<DeviceEntry> devices = ReadDeviceList();
  int device = 0;
  if (options.device) {
    device = FindDevice(devices, *options.device);
    // With no list at all, the Start below says why.
    if (device < 0 && !devices.isEmpty()) {
      PrintError(tr("There is no output device \"%1\"; --list-devices prints those there are.")
                     .arg(*options.device));
      return kExitFailed;
    }
  } else if (saved.deviceId) {
    // As in the dialog: a number out of range chooses nothing, and nothing is the first.
    device = SelectionForDeviceId(*saved.deviceId, static_cast<int>(devices.size()));
  }

  CBufferPool pool;
  pool.Initialize();
  CWaveOutContext context;
  CReceiverSocket socket;
  CReceiverStats stats;
  // Has to precede the Start, which reaches the counters through the socket.
  WireAudioPath(pool, context, socket, stats);
  CSignalWatcher signalWatcher;
  // A signal only ends the event loop, so the orderly stop and the summary after exec() still run.
  QObject::connect(&signalWatcher, &CSignalWatcher::Raised, QCoreApplication::instance(),
                   &QCoreApplication::quit);

  // The device can be -1 here, for instance when the list is empty; it then becomes number 0, and
  // opening that yields the message.
  const QString error = StartAudioPath(context, socket, portText,
                                       static_cast<unsigned>(std::max(device, 0)), network);
  if (!error.isEmpty()) {
    PrintError(error);
    return kExitFailed;
  }
  CStatusModel model(stats, context);
  model.Start(socket.LocalPort());
  // Without status lines, nothing here wakes up but for datagrams.
  QTimer statusTimer;
  if (options.statusInterval > 0) {
    QObject::connect(&statusTimer, &QTimer::timeout,
                     [&] { PrintLine(stderr, CStatusModel::StatusLine(model.Sample())); });
    statusTimer.start(options.statusInterval * 1000);
  }
  QCoreApplication::exec();

  statusTimer.stop();
  model.Sample();  // the device's last figures, while it is still open
  StopAudioPath(context, socket);
  model.Stop();
  // Sampled once more after the path is closed, when the counters hold the whole run.
  PrintLine(stdout, CStatusModel::SummaryLine(model.Sample()));
  return kExitOk;
}

int CHeadless::ListDevices() {
  const QList<DeviceEntry> devices = ReadDeviceList();
  // The id and the name go in with a single arg() call, so that a "%3" inside an id is not taken
  // for the place of the name.
  for (qsizetype i = 0; i < devices.size(); ++i)
    PrintLine(stdout, QStringLiteral("%1\t%2\t%3").arg(i).arg(devices[i].id, devices[i].name));
  return kExitOk;
}
