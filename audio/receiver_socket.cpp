#include "audio/receiver_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/buffer_pool.h"
#include "audio/receiver_stats.h"

void WireAudioPath(CBufferPool& pool, CWaveOutContext& device, CReceiverSocket& socket,
                   CReceiverStats& stats) {
  device.m_pPool = &pool;
  device.m_pStats = &stats;
  socket.m_pWaveOut = &device;
  socket.m_pPool = &pool;
  socket.m_pStats = &stats;
}

CReceiverSocket::CReceiverSocket(QObject* parent) : QObject(parent) {}

CReceiverSocket::~CReceiverSocket() { Close(); }

bool CReceiverSocket::Create(quint16 port, const ReceiverEndpoint& endpoint) {
  m_lastError.clear();
  const int family = endpoint.address.IsIpv4() ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    m_lastError = tr("Cannot create a UDP socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  if (!Bind(fd, port, endpoint) || (endpoint.address.IsMulticast() && !Join(fd, endpoint))) {
    ::close(fd);
    return false;
  }
  m_allow = endpoint.allow;
  m_socket = fd;
  m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReceive(0); });
  return true;
}

bool CReceiverSocket::Bind(int fd, quint16 port, const ReceiverEndpoint& endpoint) {
  const CNetAddress& local = endpoint.address;
  sockaddr_storage address{};
  socklen_t length = 0;
  bool ok = true;
  if (local.IsIpv4()) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(local.Ipv4());
    length = sizeof v4;
  } else {
    // :: takes IPv4 senders as well, whatever the system's default; any other IPv6
    // address takes its own family only.
    const int v6only = local.IsUnspecified() ? 0 : 1;
    ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) == 0;
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = local.Ipv6();
    v6.sin6_scope_id = endpoint.interfaceIndex;
    length = sizeof v6;
  }
  // The receivers of one group share its port; a unicast port stays the one socket's.
  const int reuse = 1;
  if (ok && local.IsMulticast())
    ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0;
  if (ok && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  const QString reason = QString::fromLocal8Bit(strerror(errno));
  m_lastError = local == CNetAddress::AnyIpv4()
                    ? tr("Cannot use UDP port %1: %2").arg(port).arg(reason)
                    : tr("Cannot use UDP port %1 on %2: %3")
                          .arg(port)
                          .arg(QString::fromStdString(local.ToString()), reason);
  return false;
}

bool CReceiverSocket::Join(int fd, const ReceiverEndpoint& endpoint) {
  const CNetAddress& group = endpoint.address;
  int joined = -1;
  if (group.IsIpv4()) {
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(group.Ipv4());
    request.imr_ifindex = static_cast<int>(endpoint.interfaceIndex);
    joined = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
  } else {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.Ipv6();
    request.ipv6mr_interface = endpoint.interfaceIndex;
    joined = ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
  }
  if (joined == 0) return true;
  m_lastError =
      tr("Cannot join the multicast group %1: %2")
          .arg(QString::fromStdString(group.ToString()), QString::fromLocal8Bit(strerror(errno)));
  return false;
}

void CReceiverSocket::Close() {
  delete m_pNotifier;
  m_pNotifier = nullptr;
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
}

quint16 CReceiverSocket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (m_socket < 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length))
    return 0;
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

void CReceiverSocket::OnReceive(int) {
  // The datagram goes straight into the free list's head before that buffer moves: only
  // this thread takes free buffers, so it stays put meanwhile, and a notice with nothing
  // waiting (its datagram read already) takes no buffer.
  CBuffer* buffer = m_pPool->PeekFree();
  sockaddr_storage from;
  from.ss_family = AF_UNSPEC;
  socklen_t fromLength = sizeof from;
  auto* fromAddress = reinterpret_cast<sockaddr*>(&from);
  // MSG_TRUNC yields the datagram's real length; a longer one plays its first bytes. With
  // no buffer free, a zero-length read takes the datagram off without a scratch area.
  const ssize_t received =
      buffer ? ::recvfrom(m_socket, buffer->m_payload, kBufferBytes, MSG_TRUNC, fromAddress,
                          &fromLength)
             : ::recvfrom(m_socket, nullptr, 0, MSG_TRUNC, fromAddress, &fromLength);
  if (received < 0) return;
  // The read yields the sender either way, so the check costs no call of its own. A
  // refused datagram leaves the buffer it was read into free, where it was.
  const CNetAddress sender = CNetAddress::FromSockaddr(from);
  if (!Allows(m_allow, sender)) {
    if (m_pStats) Bump(m_pStats->refused);
    return;
  }
  if (m_pStats) {
    const in_port_t port = from.ss_family == AF_INET6
                               ? reinterpret_cast<const sockaddr_in6&>(from).sin6_port
                               : reinterpret_cast<const sockaddr_in&>(from).sin_port;
    Count({sender, ntohs(port)}, static_cast<size_t>(received), buffer == nullptr);
  }
  if (!buffer) {
    waveOutNoteDropped(m_pWaveOut->m_hWaveOut);
    return;
  }
  m_pPool->TakeFree();
  WAVEHDR& header = buffer->m_header;
  header.dwBufferLength = static_cast<uint32_t>(std::min<size_t>(received, kBufferBytes));
  HWAVEOUT device = m_pWaveOut->m_hWaveOut;
  // A refused write gets no completion notice; the buffer must not wait for one.
  if (waveOutPrepareHeader(device, &header, sizeof header) != WAVEOUT_OK ||
      waveOutWrite(device, &header, sizeof header) != WAVEOUT_OK) {
    m_pPool->ReturnRefused(buffer);
    if (m_pStats) m_pStats->lost.fetch_add(1, std::memory_order_relaxed);
  }
}

void CReceiverSocket::Count(const SenderId& from, size_t bytes, bool dropped) {
  CReceiverStats& stats = *m_pStats;
  Bump(stats.received);
  if (dropped) Bump(stats.dropped);
  if (bytes == 0) Bump(stats.empty);
  if (bytes > kBufferBytes) Bump(stats.truncated);
  stats.NoteSender(from);
}
