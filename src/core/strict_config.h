#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "core/ip_address.h"

namespace kiv {

inline constexpr std::string_view INVALID_STRICT_PARAMS_TEXT = "Invalid strict tunnel parameters";

struct StrictParams {
  std::string ports;  // "443" or "20000:50000", as in ServerAddress
  std::string password;
  std::string sni;
  std::string secret;
  std::uint16_t controller_port = 0;
  IpAddress server_ip;
};

// The core document for "strict": IPv4, IPv6 and DNS all through the node,
// private destinations rejected, no direct route. Checks the parameters
// first and answers INVALID_STRICT_PARAMS_TEXT, or the port parser's text.
Result<nlohmann::json> build_strict_config(const StrictParams& params);

}  // namespace kiv
