#pragma once
// Network addresses as the receiver compares them: 128 bits, IPv4 held as IPv4-mapped
// IPv6 (::ffff:a.b.c.d), so that one comparison serves both families and a dual-stack
// socket's IPv4 senders match IPv4 rules. Parsing takes literal addresses only: no name
// is ever looked up.
//
// Threads: any. What the receiver calls for each datagram (FromSockaddr, Allows) is
// inline, allocates nothing and never blocks.

#include <endian.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CNetAddress {
  uint64_t hi = 0;  // first eight bytes, in host order
  uint64_t lo = 0;  // last eight bytes, in host order

  static constexpr uint64_t kMappedPrefix = 0x0000FFFF00000000ull;

  static CNetAddress FromIpv4(uint32_t address) { return {0, kMappedPrefix | address}; }
  static CNetAddress AnyIpv4() { return FromIpv4(0); }
  static CNetAddress FromIpv6(const in6_addr& address) {
    uint64_t half[2];
    std::memcpy(half, address.s6_addr, sizeof half);
    return {be64toh(half[0]), be64toh(half[1])};
  }
  // A datagram's source as recvfrom gave it; an address of another family reads as ::.
  static CNetAddress FromSockaddr(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET)
      return FromIpv4(ntohl(reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr));
    if (from.ss_family == AF_INET6)
      return FromIpv6(reinterpret_cast<const sockaddr_in6&>(from).sin6_addr);
    return {};
  }

  bool IsIpv4() const { return hi == 0 && (lo >> 32) == 0xFFFF; }
  uint32_t Ipv4() const { return static_cast<uint32_t>(lo); }
  in6_addr Ipv6() const;
  bool IsMulticast() const;
  // 0.0.0.0 or ::.
  bool IsUnspecified() const { return IsIpv4() ? Ipv4() == 0 : (hi | lo) == 0; }
  // IPv6 multicast whose scope is one interface or one link: it needs an interface.
  bool IsLinkScopedMulticast() const;

  // "192.0.2.1", "2001:db8::1".
  std::string ToString() const;

  friend bool operator==(const CNetAddress&, const CNetAddress&) = default;
};

// A literal IPv4 (dotted quad) or IPv6 address; for IPv6 an optional "%zone" after it is
// cut off into `zone`. Nothing for anything else.
std::optional<CNetAddress> ParseAddress(std::string_view text, std::string* zone = nullptr);

// Senders that may play: an address and how many of its leading bits count.
struct CAllowRule {
  CNetAddress net;  // host bits cleared
  CNetAddress mask;

  bool Matches(const CNetAddress& address) const {
    return (address.hi & mask.hi) == net.hi && (address.lo & mask.lo) == net.lo;
  }
  friend bool operator==(const CAllowRule&, const CAllowRule&) = default;
};

// True when `sender` matches a rule of `allow`, or `allow` is empty.
inline bool Allows(const std::vector<CAllowRule>& allow, const CNetAddress& sender) {
  for (const CAllowRule& rule : allow)
    if (rule.Matches(sender)) return true;
  return allow.empty();
}

// "ADDRESS" or "ADDRESS/PREFIX": a prefix from 0 to 32 for IPv4, to 128 for IPv6; none
// means the one address. Host bits beyond the prefix are ignored.
std::optional<CAllowRule> ParseAllowRule(std::string_view text);
// The rule for exactly `address`.
CAllowRule AllowOnly(const CNetAddress& address);
