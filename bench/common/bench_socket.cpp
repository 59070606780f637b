/*
 * Wires pool, device and socket into one audio path for the benchmarks, and supplies the loopback
 * traffic and checks around it. Start opens the device before the socket, and Stop closes them in
 * the opposite order. Datagrams from LoopbackBlaster wait in the socket's queue until the receiver
 * reads them, which HasDatagram can check on the descriptor that FindUdpSocket returns.
 */
#include "bench/common/bench_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio/output/waveout.h"

AudioPath::AudioPath() {
  m_pool.Initialize();
  WireAudioPath(m_pool, m_context, m_socket, m_stats);
}

bool AudioPath::Start(unsigned device, quint16 port, const ReceiverEndpoint& endpoint) {
  // Called for its side effect: it reads the device list that gives `device` its meaning.
  waveOutGetNumDevs();
  const MMRESULT opened = OpenWaveOutDevice(m_context, device);
  if (opened != WAVEOUT_OK) {
    m_error = QString::fromStdString(waveOutGetErrorText(opened));
    return false;
  }
  if (!m_socket.Create(port, endpoint)) {
    m_error = m_socket.LastError();
    // The device is already open at this point, so a failed bind has to close it again.
    CloseWaveOutDevice(m_context);
    return false;
  }
  return true;
}

void AudioPath::Stop() {
  m_socket.Close();
  CloseWaveOutDevice(m_context);
}

int FindUdpSocket(quint16 port) {
  // Skips the standard streams 0 to 2; numbers that are not open sockets fail getsockname and are
  // passed over.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
    // TCP and UDP ports are numbered separately, so a matching port alone does not prove a
    // datagram socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
      return fd;
  }
  return -1;
}

bool HasDatagram(int fd) {
  pollfd poll_fd{fd, POLLIN, 0};
  return ::poll(&poll_fd, 1, 0) > 0;
}

LoopbackBlaster::LoopbackBlaster(quint16 port, size_t bytes)
    : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_bytes(bytes) {
  m_payload = new char[std::max<size_t>(bytes, 1)];
  // Never-zero audio, so that nothing here looks like silence.
  for (size_t i = 0; i < bytes; ++i) m_payload[i] = static_cast<char>(1 + i % 97);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

LoopbackBlaster::~LoopbackBlaster() {
  ::close(m_fd);
  delete[] m_payload;
}

int LoopbackBlaster::Send(int count) {
  constexpr int kMax = 64;
  mmsghdr messages[kMax];
  iovec vectors[kMax];
  // The arrays hold 64 messages, so a request for 100 sends at most 64 and the caller must call
  // again for the rest.
  count = std::min(count, kMax);
  for (int i = 0; i < count; ++i) {
    vectors[i] = {m_payload, m_bytes};
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int sent = ::sendmmsg(m_fd, messages, static_cast<unsigned>(count), 0);
  // A failed sendmmsg returns -1, which is reported as 0 sent.
  return std::max(sent, 0);
}

bool PinToCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}
