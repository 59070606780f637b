/*
 * Turns address text into 128-bit values and allow rules, and values back into text. For a rule,
 * ParseAddress reads the part before the slash, and the prefix length then becomes a mask over all
 * 128 bits. Text that does not parse gives an empty optional.
 */
#include "audio/net_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

// The mask of the first `bits` of 128.
CNetAddress PrefixMask(int bits) {
  // Shifting a 64-bit value by 64 is undefined, so both ends are handled apart. For 104 bits the
  // high half is all ones and the low half keeps its top 40.
  const auto half = [](int n) { return n <= 0 ? 0 : n >= 64 ? ~0ull : ~0ull << (64 - n); };
  return {half(bits), half(bits - 64)};
}

bool ParsePrefix(std::string_view text, int most, int& bits) {
  // At most three digits, so the sum below cannot overflow; signs and spaces are refused.
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  bits = 0;
  for (char c : text) bits = bits * 10 + (c - '0');
  return bits <= most;
}

}  // namespace

in6_addr CNetAddress::Ipv6() const {
  in6_addr address;
  const uint64_t half[2] = {htobe64(hi), htobe64(lo)};
  std::memcpy(address.s6_addr, half, sizeof half);
  return address;
}

bool CNetAddress::IsMulticast() const {
  return IsIpv4() ? (Ipv4() >> 28) == 0xE : (hi >> 56) == 0xFF;
}

bool CNetAddress::IsLinkScopedMulticast() const {
  if (IsIpv4() || !IsMulticast()) return false;
  // The scope is the low four bits of the second byte: ff02::1 gives 2, one link.
  const auto scope = (hi >> 48) & 0xF;
  return scope == 1 || scope == 2;
}

std::string CNetAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsIpv4()) {
    const in_addr address{htonl(Ipv4())};
    inet_ntop(AF_INET, &address, text, sizeof text);
  } else {
    const in6_addr address = Ipv6();
    inet_ntop(AF_INET6, &address, text, sizeof text);
  }
  return text;
}

std::optional<CNetAddress> ParseAddress(std::string_view text, std::string* zone) {
  const size_t percent = text.find('%');
  const std::string_view address = text.substr(0, percent);
  char buffer[INET6_ADDRSTRLEN];
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy; one
  // byte is kept for the terminator.
  if (address.empty() || address.size() >= sizeof buffer) return std::nullopt;
  std::memcpy(buffer, address.data(), address.size());
  buffer[address.size()] = '\0';
  if (in_addr v4; percent == std::string_view::npos && inet_pton(AF_INET, buffer, &v4) == 1)
    return CNetAddress::FromIpv4(ntohl(v4.s_addr));
  in6_addr v6;
  if (inet_pton(AF_INET6, buffer, &v6) != 1) return std::nullopt;
  if (percent != std::string_view::npos) {
    const std::string_view name = text.substr(percent + 1);
    // A zone is refused when the caller has nowhere to put it, so an allow rule cannot carry one.
    // Without a '%', `zone` is left untouched.
    if (!zone || name.empty()) return std::nullopt;
    *zone = name;
  }
  return CNetAddress::FromIpv6(v6);
}

std::optional<CAllowRule> ParseAllowRule(std::string_view text) {
  const size_t slash = text.find('/');
  const std::optional<CNetAddress> address = ParseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  // The prefix counts in the family the address is written in: ::ffff:10.0.0.0/104 is
  // 10.0.0.0/8.
  const bool dotted = text.substr(0, slash).find(':') == std::string_view::npos;
  int bits = 128;
  if (slash != std::string_view::npos) {
    if (!ParsePrefix(text.substr(slash + 1), dotted ? 32 : 128, bits)) return std::nullopt;
    if (dotted) bits += 96;
  }
  const CNetAddress mask = PrefixMask(bits);
  return CAllowRule{{address->hi & mask.hi, address->lo & mask.lo}, mask};
}

CAllowRule AllowOnly(const CNetAddress& address) { return {address, PrefixMask(128)}; }
