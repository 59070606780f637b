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

CReceiverSocket::CReceiverSocket(QObject* parent) : QObject(parent) {}

CReceiverSocket::~CReceiverSocket() { Close(); }

bool CReceiverSocket::Create(quint16 port) {
  m_lastError.clear();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    m_lastError = tr("Cannot create a UDP socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    m_lastError =
        tr("Cannot use UDP port %1: %2").arg(port).arg(QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return false;
  }
  m_socket = fd;
  m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReceive(0); });
  return true;
}

void CReceiverSocket::Close() {
  delete m_pNotifier;
  m_pNotifier = nullptr;
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
}

quint16 CReceiverSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (m_socket < 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length))
    return 0;
  return ntohs(address.sin_port);
}

void CReceiverSocket::OnReceive(int) {
  // The datagram goes straight into the free list's head before that buffer moves: only
  // this thread takes free buffers, so it stays put meanwhile, and a notice with nothing
  // waiting (its datagram read already) takes no buffer.
  CBuffer* buffer = m_pPool->PeekFree();
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  auto* fromAddress = reinterpret_cast<sockaddr*>(&from);
  // MSG_TRUNC yields the datagram's real length; a longer one plays its first bytes. With
  // no buffer free, a zero-length read takes the datagram off without a scratch area.
  const ssize_t received =
      buffer ? ::recvfrom(m_socket, buffer->m_payload, kBufferBytes, MSG_TRUNC, fromAddress,
                          &fromLength)
             : ::recvfrom(m_socket, nullptr, 0, MSG_TRUNC, fromAddress, &fromLength);
  if (received < 0) return;
  if (m_pStats) Count(from, static_cast<size_t>(received), buffer == nullptr);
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

void CReceiverSocket::Count(const sockaddr_in& from, size_t bytes, bool dropped) {
  CReceiverStats& stats = *m_pStats;
  Bump(stats.received);
  if (dropped) Bump(stats.dropped);
  if (bytes == 0) Bump(stats.empty);
  if (bytes > kBufferBytes) Bump(stats.truncated);
  stats.NoteSender(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
}
