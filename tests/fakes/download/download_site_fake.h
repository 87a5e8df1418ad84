#pragma once

#include <string>

#include "https_fake.h"

namespace kiv::fakes {

// The maker's download site on loopback HTTPS, serving release.json as each
// test scripts it (statuses, sizes, chunked bodies, redirects). Its
// certificate names `host`, the build's download host, so clients reach it
// through a connect-to mapping with every TLS check on.
class DownloadSiteFake : public HttpsFake {
 public:
  static constexpr const char* kManifestPath = "/release.json";

  explicit DownloadSiteFake(std::string host) : HttpsFake({host}), host_(std::move(host)) {}

  const std::string& host() const { return host_; }
  // "host:443:127.0.0.1:port", for CURLOPT_CONNECT_TO.
  std::string connect_to() const { return host_ + ":443:127.0.0.1:" + std::to_string(port()); }

  void answer_manifest(Reply reply) { script("GET", kManifestPath, std::move(reply)); }

 private:
  std::string host_;
};

}  // namespace kiv::fakes
