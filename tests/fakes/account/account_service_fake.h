#pragma once

#include <string>

#include "https_fake.h"

namespace kiv::fakes {

// The account service's four operations on loopback HTTPS, answering what
// each test scripts. The certificate names `host`, the host of the build's
// account service base, so clients reach it through a connect-to mapping
// with every TLS check on.
class AccountServiceFake : public HttpsFake {
 public:
  static constexpr const char* kLoginPath = "/api/v2/session/login";
  static constexpr const char* kProfilePath = "/api/v2/profile";
  static constexpr const char* kNodesPath = "/api/v2/nodes";
  static constexpr const char* kNodeConfigPath = "/api/v2/nodes/config";

  explicit AccountServiceFake(std::string host);

  const std::string& host() const { return host_; }
  // "host:443:127.0.0.1:port", for CURLOPT_CONNECT_TO.
  std::string connect_to() const;

  void answer_login(Reply reply) { script("POST", kLoginPath, std::move(reply)); }
  void answer_profile(Reply reply) { script("GET", kProfilePath, std::move(reply)); }
  void answer_nodes(Reply reply) { script("GET", kNodesPath, std::move(reply)); }
  void answer_node_config(Reply reply) { script("POST", kNodeConfigPath, std::move(reply)); }

 private:
  std::string host_;
};

}  // namespace kiv::fakes
