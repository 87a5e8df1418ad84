#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kiv {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};

  bool operator==(const Ipv4Address&) const = default;
};

struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const Ipv6Address&) const = default;
};

using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// The whole text must be an address: IPv4 in dotted decimal (four parts, no
// leading zeros) or IPv6 without brackets and without a zone.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// Dotted decimal for IPv4; the RFC 5952 form for IPv6 (lowercase, the first
// longest run of two or more zero groups as "::", an IPv4-mapped address
// ending in dotted decimal).
std::string ip_address_text(const IpAddress& address);

}  // namespace kiv
