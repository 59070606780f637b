#pragma once
// The receiver as the benchmarks drive it: the pool, the device context and the socket
// wired as the dialog wires them, with the per-datagram call reachable from outside.
//
// Threads: UI thread only, as the receiver itself.

#include <QString>
#include <cstddef>
#include <cstdint>

#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "audio/receiver_stats.h"

class BenchReceiverSocket : public CReceiverSocket {
 public:
  // One datagram, exactly as a read notice would handle it.
  void Receive() { CReceiverSocket::OnReceive(0); }
  // Datagrams handled through read notices.
  uint64_t Notices() const { return m_notices; }

 protected:
  void OnReceive(int errorCode) override {
    ++m_notices;
    CReceiverSocket::OnReceive(errorCode);
  }

 private:
  uint64_t m_notices = 0;
};

class AudioPath {
 public:
  AudioPath();
  ~AudioPath() { Stop(); }
  AudioPath(const AudioPath&) = delete;
  AudioPath& operator=(const AudioPath&) = delete;

  // Opens `device` and binds `port` (0: any) on `endpoint`; false with Error() set.
  bool Start(unsigned device, quint16 port, const ReceiverEndpoint& endpoint = {});
  void Stop();
  size_t FreeBuffers() const { return m_pool.FreeList().size(); }
  QString Error() const { return m_error; }

  CBufferPool m_pool;
  CWaveOutContext m_context;
  BenchReceiverSocket m_socket;
  CReceiverStats m_stats;

 private:
  QString m_error;
};

// The descriptor of this process's UDP socket bound to `port`, or -1; lets a benchmark
// check that a batch was drained without reaching into the receiver.
int FindUdpSocket(quint16 port);
// Datagrams waiting on `fd` right now (0 or 1 is enough to tell empty from not).
bool HasDatagram(int fd);

// Sends to 127.0.0.1 only.
class LoopbackBlaster {
 public:
  LoopbackBlaster(quint16 port, size_t bytes);
  ~LoopbackBlaster();
  LoopbackBlaster(const LoopbackBlaster&) = delete;
  LoopbackBlaster& operator=(const LoopbackBlaster&) = delete;
  // Sends up to `count` datagrams in one call; returns how many went out.
  int Send(int count);

 private:
  int m_fd = -1;
  size_t m_bytes = 0;
  char* m_payload = nullptr;
};

// Pins the calling thread to one CPU; false when that CPU is not allowed.
bool PinToCpu(int cpu);
