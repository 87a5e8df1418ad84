/*
 * Splits a server text into host and ports, checks both, and rebuilds the ports in one normal
 * form. The host is checked first, so a text with both parts wrong fails with the address error.
 */
#include "records/server_address.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "common/text.h"

namespace kiv {
namespace {

// Both views point into the text given to split_host and must not outlive it.
struct HostAndPorts {
  std::string_view host;
  std::string_view ports;
};

std::optional<HostAndPorts> split_host(std::string_view server) {
  if (server.starts_with('[')) {
    // For "[::1]:443" the match is at 4, giving host "::1" and ports "443"; "[::1]" alone has no
    // match and is refused.
    std::size_t close = server.find("]:", 1);
    if (close == std::string_view::npos)
      return std::nullopt;
    return HostAndPorts{server.substr(1, close - 1), server.substr(close + 2)};
  }
  // The last colon splits, so an unbracketed IPv6 literal keeps its colons.
  std::size_t colon = server.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  return HostAndPorts{server.substr(0, colon), server.substr(colon + 1)};
}

// An optional "+", then ASCII digits; leading zeros are fine.
std::optional<std::uint16_t> parse_port_bound(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value never exceeds 65535 * 10 + 9 = 655359 and cannot overflow.
    if (value > 65535)
      return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<ServerAddress> parse_server_address(std::string_view server) {
  std::optional<HostAndPorts> parts = split_host(server);
  if (!parts || parts->host.empty() || contains_whitespace(parts->host)) {
    return fail(std::string(NODE_ADDRESS_INVALID_TEXT));
  }

  std::string_view first_text = parts->ports;
  std::string_view last_text = parts->ports;
  // Without a dash both ends parse the same text, giving a single port. The first dash splits, so
  // "1-2-3" leaves "2-3", which fails as a number.
  if (std::size_t dash = parts->ports.find('-'); dash != std::string_view::npos) {
    first_text = parts->ports.substr(0, dash);
    last_text = parts->ports.substr(dash + 1);
  }
  std::optional<std::uint16_t> first = parse_port_bound(first_text);
  std::optional<std::uint16_t> last = parse_port_bound(last_text);
  if (!first || !last || *first == 0 || *first > *last) {
    return fail(std::string(NODE_PORT_INVALID_TEXT));
  }

  std::string ports = std::to_string(*first);
  // Built from the numbers, so "+0443" and "443-443" both come out as "443".
  if (*first != *last) {
    ports += ':';
    ports += std::to_string(*last);
  }
  return ServerAddress{std::string(parts->host), std::move(ports)};
}

}  // namespace kiv
