#pragma once
// The program's only network endpoint: a UDP socket on a local address or a multicast
// group, whose datagrams from allowed senders are read straight into free buffers and
// written to the open device.
//
// Threads: UI thread only. Read notices come from the event loop of the thread that
// called Create, modal loops included, so reception goes on under message boxes.

#include <QObject>
#include <QString>
#include <vector>

#include "audio/net_address.h"

class QSocketNotifier;
class CBufferPool;
struct CReceiverStats;
struct SenderId;
struct CWaveOutContext;

// Where the receiver listens, and to whom.
struct ReceiverEndpoint {
  // The local address to bind: IPv4, IPv6, or :: for both families. A multicast address
  // is a group: the socket binds it and joins it, so that it takes that group's datagrams
  // only, and shares the port with other receivers of the group.
  CNetAddress address = CNetAddress::AnyIpv4();
  // The interface of an IPv6 link-local address, and the one to join a group on; 0: the
  // system's choice.
  unsigned interfaceIndex = 0;
  // Senders that may play; empty: every sender.
  std::vector<CAllowRule> allow;
};

class CReceiverSocket : public QObject {
  Q_OBJECT

 public:
  explicit CReceiverSocket(QObject* parent = nullptr);
  ~CReceiverSocket() override;

  // Binds `port` (0 lets the system choose) on `endpoint`. A unicast port is bound without
  // address sharing, so that a port held by another socket fails here instead of going
  // unnoticed. False with LastError() set; nothing stays open then.
  bool Create(quint16 port, const ReceiverEndpoint& endpoint = {});
  // Closes the socket; no datagram is read afterwards, not even one already waiting.
  void Close();

  // Senders that may play from the next datagram on; empty: every sender.
  void SetAllowList(std::vector<CAllowRule> allow) { m_allow = std::move(allow); }

  bool IsOpen() const { return m_socket >= 0; }
  quint16 LocalPort() const;
  QString LastError() const { return m_lastError; }

  CWaveOutContext* m_pWaveOut = nullptr;
  CBufferPool* m_pPool = nullptr;
  // Counts what arrives, when set. Not owned.
  CReceiverStats* m_pStats = nullptr;

 protected:
  // One datagram per call: into a free buffer and on to the device, or read and dropped
  // when no buffer is free, or read and refused when its sender is not allowed. Never
  // allocates; only bumps counters besides.
  virtual void OnReceive(int errorCode);

 private:
  bool Bind(int fd, quint16 port, const ReceiverEndpoint& endpoint);
  bool Join(int fd, const ReceiverEndpoint& endpoint);
  void Count(const SenderId& from, size_t bytes, bool dropped);

  int m_socket = -1;
  QSocketNotifier* m_pNotifier = nullptr;
  std::vector<CAllowRule> m_allow;
  QString m_lastError;
};

// Connects the parts: the socket reads into the pool's buffers and writes them to the
// device, the device hands them back; both count into `stats`.
void WireAudioPath(CBufferPool& pool, CWaveOutContext& device, CReceiverSocket& socket,
                   CReceiverStats& stats);
