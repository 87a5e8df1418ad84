#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The core reads every "server_ports" entry as a range and refuses one
// without a colon ("bad port range"), so a single port N is written "N:N".
inline std::string server_ports_entry(std::string_view ports) {
  if (ports.find(':') != std::string_view::npos)
    return std::string(ports);
  return std::string(ports) + ":" + std::string(ports);
}

}  // namespace kiv
