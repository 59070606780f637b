#pragma once
// Start and Stop of the audio path, shared by the dialog and the headless mode so that
// both refuse a Start for the same reasons, in the same words.
//
// Threads: UI thread only.

#include <QString>

#include "audio/receiver_socket.h"
#include "settings/network_settings.h"

struct CWaveOutContext;

// Reads the port text by the decimal-prefix rule and refuses one outside 1..65535, checks
// the network choices, opens device number `device` of the list as last read for their
// sample format, then binds the port where they say. The counters start from zero. Empty
// on success; otherwise the message for the user, and nothing is left open.
QString StartAudioPath(CWaveOutContext& device, CReceiverSocket& socket, const QString& portText,
                       unsigned deviceNumber, const NetworkSettings& network = {});

// Closes the socket, then the device; afterwards every buffer is free and the counters
// hold the whole run.
void StopAudioPath(CWaveOutContext& device, CReceiverSocket& socket);
