/*
 * Turns a node's host into one address, preferring IPv4, and replaces every lookup failure with
 * one fixed text.
 */
#include "core/node_address.h"

#include <optional>
#include <string>
#include <vector>

namespace kiv {

Result<IpAddress> resolve_node_address(std::string_view host, const NameResolver& resolver) {
  if (std::optional<IpAddress> literal = parse_ip_address(host))
    return *literal;

  // The resolver's own error text is not shown.
  Result<std::vector<IpAddress>> answers = resolver.lookup(host);
  if (!answers)
    return fail(std::string(NODE_UNRESOLVED_TEXT));
  // Overwritten by each IPv6 answer: with two IPv6 answers and no IPv4 one, the second is
  // returned.
  std::optional<IpAddress> last_v6;
  for (const IpAddress& address : *answers) {
    if (std::holds_alternative<Ipv4Address>(address))
      return address;
    last_v6 = address;
  }
  // Still empty when the lookup succeeded but gave no addresses.
  if (!last_v6)
    return fail(std::string(NODE_UNRESOLVED_TEXT));
  return *last_v6;
}

}  // namespace kiv
