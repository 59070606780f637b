/*
 * Resolves the host once in open() and keeps the address, so that each send() is a plain sendto()
 * on an unconnected socket.
 */
#include "udp_target.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavelin::send {

std::unique_ptr<UdpTarget> UdpTarget::open(const std::string& host, std::uint16_t port,
                                           std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found); failure != 0) {
    *error = "unknown host '" + host +
             "': " + (failure == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failure));
    return nullptr;
  }
  std::unique_ptr<UdpTarget> target(new UdpTarget);
  // The AF_INET hint ensures that the result is a sockaddr_in. The first address found is used,
  // and it must be copied before the list is freed.
  std::memcpy(&target->address_, found->ai_addr, sizeof target->address_);
  freeaddrinfo(found);
  target->address_.sin_port = htons(port);

  target->fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int yes = 1;  // lets HOST be a broadcast address
  // On failure the message is built before target goes out of scope, whose destructor closes the
  // socket if there is one.
  if (target->fd_ < 0 || setsockopt(target->fd_, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0) {
    *error = std::string("cannot make a UDP socket: ") + std::strerror(errno);
    return nullptr;
  }
  return target;
}

UdpTarget::~UdpTarget() {
  if (fd_ >= 0) close(fd_);
}

bool UdpTarget::send(std::span<const std::uint8_t> payload, std::string* error) const {
  for (;;) {
    const ssize_t sent = sendto(fd_, payload.data(), payload.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    if (sent >= 0) return true;
    // A signal that interrupts the call is not a send error: the datagram is tried again, and
    // sendPaced() sees the stop flag at its next wait.
    if (errno != EINTR) break;
  }
  *error = std::strerror(errno);
  return false;
}

std::string UdpTarget::describe() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address_.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address_.sin_port));
}

}  // namespace tavelin::send
