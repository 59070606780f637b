/*
 * Starts and stops playback as one unit made of an output device and a socket. A Start refuses a
 * bad port or network choice before it touches either, then opens the device and last binds the
 * port. Stopping runs in the opposite order. Errors come back as text ready to show, and an empty
 * string means success.
 */
#include "app/audio_path.h"

#include <QCoreApplication>

#include "app/network_choice.h"
#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"
#include "settings/settings.h"

QString StartAudioPath(CWaveOutContext& device, CReceiverSocket& socket, const QString& portText,
                       unsigned deviceNumber, const NetworkSettings& network) {
  const int port = ReadDecimalPrefix(portText);
  if (port < 1 || port > 65535) {
    return portText.isEmpty()
               ? QCoreApplication::translate("AudioPath",
                                             "Enter a UDP port number from 1 to 65535.")
               : QCoreApplication::translate("AudioPath",
                                             "\"%1\" is not a usable UDP port number. Enter a "
                                             "number from 1 to 65535.")
                     .arg(portText);
  }
  NetworkPlan plan;
  if (const std::optional<NetworkProblem> problem = CNetworkChoice::Resolve(network, plan))
    return QCoreApplication::translate("AudioPath", "The network settings cannot be used.\n%1")
        .arg(problem->message);
  // The name before the open: every call of the layer forgets the words of the one before.
  WAVEOUTCAPSW caps;
  const QString name =
      waveOutGetDevCapsW(deviceNumber, &caps, sizeof caps) == WAVEOUT_OK
          ? QCoreApplication::translate("AudioPath", "\"%1\"", "a device name in a sentence")
                .arg(QString::fromUtf16(caps.szPname))
          : QCoreApplication::translate("AudioPath", "number %1").arg(deviceNumber);
  // Done only once the port and network choices have passed: a Start refused for those keeps the
  // counters of the previous run.
  if (socket.m_pStats) socket.m_pStats->Reset();
  // The device opens before the port is bound, so that the first datagram finds it ready.
  const MMRESULT opened = OpenWaveOutDevice(device, deviceNumber, plan.format);
  if (opened != WAVEOUT_OK) {
    return QCoreApplication::translate("AudioPath", "The output device %1 could not be opened.\n%2")
        .arg(name, QString::fromStdString(waveOutGetErrorText(opened)));
  }
  if (!socket.Create(static_cast<quint16>(port), plan.endpoint)) {
    const QString reason = socket.LastError();
    // Undoes the open above, so that a failed Start holds no device.
    CloseWaveOutDevice(device);
    return reason;
  }
  return {};
}

void StopAudioPath(CWaveOutContext& device, CReceiverSocket& socket) {
  // The socket goes first, so that no datagram can arrive for a device already closed.
  socket.Close();
  CloseWaveOutDevice(device);
}
