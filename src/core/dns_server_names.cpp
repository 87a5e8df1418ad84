/*
 * Hands out the two resolver names that macros fix at build time.
 */
#include "core/dns_server_names.h"

namespace kiv {

std::string_view cn_dns_server_name() {
  return KIV_CN_DNS_SERVER_NAME;
}

std::string_view remote_dns_server_name() {
  return KIV_REMOTE_DNS_SERVER_NAME;
}

}  // namespace kiv
