#pragma once
// The program's only network endpoint: a UDP socket on every local IPv4 address whose
// datagrams are read straight into free buffers and written to the open device.
//
// Threads: UI thread only. Read notices come from the event loop of the thread that
// called Create, modal loops included, so reception goes on under message boxes.

#include <QObject>
#include <QString>

class QSocketNotifier;
class CBufferPool;
struct CReceiverStats;
struct CWaveOutContext;

class CReceiverSocket : public QObject {
  Q_OBJECT

 public:
  explicit CReceiverSocket(QObject* parent = nullptr);
  ~CReceiverSocket() override;

  // Binds `port` (0 lets the system choose) without address sharing, so that a port held
  // by another socket fails here instead of going unnoticed. False with LastError() set;
  // nothing stays open then.
  bool Create(quint16 port);
  // Closes the socket; no datagram is read afterwards, not even one already waiting.
  void Close();

  bool IsOpen() const { return m_socket >= 0; }
  quint16 LocalPort() const;
  QString LastError() const { return m_lastError; }

  CWaveOutContext* m_pWaveOut = nullptr;
  CBufferPool* m_pPool = nullptr;
  // Counts what arrives, when set. Not owned.
  CReceiverStats* m_pStats = nullptr;

 protected:
  // One datagram per call: into a free buffer and on to the device, or read and dropped
  // when no buffer is free. Never allocates; only bumps counters besides.
  virtual void OnReceive(int errorCode);

 private:
  void Count(const struct sockaddr_in& from, size_t bytes, bool dropped);

  int m_socket = -1;
  QSocketNotifier* m_pNotifier = nullptr;
  QString m_lastError;
};
