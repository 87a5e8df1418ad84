#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_transport.h"

namespace kiv::platform {

// Only C++ code can fill these: the shipped program builds its transport with
// none, and no environment variable, file or flag reaches them. Certificate
// and host-name checks stay on in every case.
struct TransportOverrides {
  // PEM text of the only trust anchors, instead of the system's.
  std::string trusted_ca_pem;
  // CURLOPT_CONNECT_TO entries ("host:443:127.0.0.1:PORT"): the URL, Host
  // header, SNI and name check stay those of the real host. Mapped requests
  // also bypass any proxy, as they must reach the mapped address.
  std::vector<std::string> connect_to;
  std::optional<std::chrono::milliseconds> time_limit;
};

inline constexpr std::chrono::milliseconds kServiceTimeLimit{10'000};

// HTTPS only, no redirects followed, verification on, one easy handle per call.
std::shared_ptr<HttpTransport> make_curl_transport();
std::shared_ptr<HttpTransport> make_curl_transport(TransportOverrides overrides);

}  // namespace kiv::platform
