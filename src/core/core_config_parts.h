#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dns_server_names.h"

namespace kiv {

// Pieces that the rule-and-global and the strict documents share.

inline nlohmann::json tls_block(std::string_view server_name) {
  return {{"enabled", true}, {"server_name", server_name}};
}

// The global DNS-over-TLS resolver, reached through the node.
inline nlohmann::json remote_dns_server() {
  return {{"detour", "proxy"},
          {"server", "1.1.1.1"},
          {"server_port", 853},
          {"tag", "remote-dns"},
          {"tls", tls_block(remote_dns_server_name())},
          {"type", "tls"}};
}

// The core reads every "server_ports" entry as a range and refuses one
// without a colon ("bad port range"), so a single port N is written "N:N".
inline std::string server_ports_entry(std::string_view ports) {
  if (ports.find(':') != std::string_view::npos)
    return std::string(ports);
  return std::string(ports) + ":" + std::string(ports);
}

}  // namespace kiv
