#pragma once

#include <string_view>

namespace kiv {

// TLS server names of the two DNS-over-TLS resolvers in the core
// configuration; build settings KIV_CN_DNS_SERVER_NAME and
// KIV_REMOTE_DNS_SERVER_NAME.
std::string_view cn_dns_server_name();      // the mainland resolver, 223.5.5.5
std::string_view remote_dns_server_name();  // the global resolver, 1.1.1.1

}  // namespace kiv
