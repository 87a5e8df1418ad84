/*
 * Builds a loopback HTTPS fake certified for one host, and the mapping that sends clients to it.
 */
#include "account_service_fake.h"

namespace kiv::fakes {

AccountServiceFake::AccountServiceFake(std::string host)
    : HttpsFake({host}), host_(std::move(host)) {}

std::string AccountServiceFake::connect_to() const {
  return host_ + ":443:127.0.0.1:" + std::to_string(port());
}

}  // namespace kiv::fakes
