#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/curl_http_transport.h"
#include "service/build_settings.h"

namespace kiv::testing {

// A loopback port nothing listens on right now.
inline int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The program's HTTPS transport with the account service and the download
// site both mapped to a closed loopback port: every request fails at once
// and nothing leaves the machine.
inline std::shared_ptr<platform::HttpTransport> loopback_transport() {
  const std::string origin(ACCOUNT_SERVICE_BASE);
  const std::string account_host = origin.substr(origin.find("://") + 3);
  const std::string closed = "127.0.0.1:" + std::to_string(closed_loopback_port());
  return platform::make_curl_transport(
      {.trusted_ca_pem = {},
       .connect_to = {account_host + ":443:" + closed,
                      std::string(DOWNLOAD_HOST) + ":443:" + closed},
       .time_limit = std::chrono::seconds(2)});
}

}  // namespace kiv::testing
