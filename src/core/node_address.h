#pragma once

#include <string_view>

#include "common/result.h"
#include "core/ip_address.h"
#include "core/name_resolver.h"

namespace kiv {

inline constexpr std::string_view NODE_UNRESOLVED_TEXT = "无法解析节点地址，请检查 DNS";

// An IP literal is taken as it is; any other host is looked up, and the
// first IPv4 answer wins, else the last IPv6 one.
Result<IpAddress> resolve_node_address(std::string_view host, const NameResolver& resolver);

}  // namespace kiv
