#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tavelin::send {

// An IPv4 UDP socket aimed at one host and port. Unconnected on purpose: a receiver
// that is not listening yet must not turn into ECONNREFUSED on the next send.
class UdpTarget {
 public:
  // Resolves `host` with getaddrinfo (IPv4 only); nullptr with a message that carries the
  // resolver's or the system's text in *error when it cannot.
  static std::unique_ptr<UdpTarget> open(const std::string& host, std::uint16_t port,
                                         std::string* error);
  ~UdpTarget();
  UdpTarget(const UdpTarget&) = delete;
  UdpTarget& operator=(const UdpTarget&) = delete;

  // Sends one datagram; false with the system's text in *error. Blocks only as long as
  // the kernel's send buffer is full. Never allocates unless it fails.
  bool send(std::span<const std::uint8_t> payload, std::string* error) const;
  // The resolved address as dotted quad and port, for messages.
  std::string describe() const;

 private:
  UdpTarget() = default;

  int fd_ = -1;
  sockaddr_in address_{};
};

}  // namespace tavelin::send
