#pragma once
// Start and Stop of the audio path, shared by the dialog and the headless mode so that
// both refuse a Start for the same reasons, in the same words.
//
// Threads: UI thread only.

#include <QString>

class CBufferPool;
class CReceiverSocket;
struct CReceiverStats;
struct CWaveOutContext;

// Connects the parts: the socket reads into the pool's buffers and writes them to the
// device, the device hands them back; both count into `stats`.
void WireAudioPath(CBufferPool& pool, CWaveOutContext& device, CReceiverSocket& socket,
                   CReceiverStats& stats);

// Reads the port text by the decimal-prefix rule and refuses one outside 1..65535, opens
// device number `device` of the list as last read, then binds the port. The counters
// start from zero. Empty on success; otherwise the message for the user, and nothing is
// left open.
QString StartAudioPath(CWaveOutContext& device, CReceiverSocket& socket, const QString& portText,
                       unsigned deviceNumber);

// Closes the socket, then the device; afterwards every buffer is free and the counters
// hold the whole run.
void StopAudioPath(CWaveOutContext& device, CReceiverSocket& socket);
