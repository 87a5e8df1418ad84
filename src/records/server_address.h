#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv {

inline constexpr std::string_view NODE_ADDRESS_INVALID_TEXT = "节点地址无效";
inline constexpr std::string_view NODE_PORT_INVALID_TEXT = "节点端口无效";

// A node's `server` text split into its host and its port text: one port
// ("443") or an ascending range written with a colon ("20000:50000").
struct ServerAddress {
  std::string host;
  std::string ports;

  bool operator==(const ServerAddress&) const = default;
};

// Accepts "host:port", "host:first-last" and "[host]:..." for IPv6; the text
// is used as it is, without trimming. Fails with NODE_ADDRESS_INVALID_TEXT or
// NODE_PORT_INVALID_TEXT.
Result<ServerAddress> parse_server_address(std::string_view server);

}  // namespace kiv
