#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "https_fake.h"
#include "platform/curl_http_transport.h"

namespace kiv::testing {

// The real transport, trusting only `fake`'s CA and mapping the real host
// to it with `connect_to`; every TLS check stays on.
inline std::shared_ptr<platform::HttpTransport> transport_to(
    const fakes::HttpsFake& fake, std::string connect_to,
    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  platform::TransportOverrides o;
  o.trusted_ca_pem = fake.ca_pem();
  o.connect_to = {std::move(connect_to)};
  o.time_limit = limit;
  return platform::make_curl_transport(std::move(o));
}

}  // namespace kiv::testing
