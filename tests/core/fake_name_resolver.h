#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/name_resolver.h"

namespace kiv::testing {

// Answers a fixed list (or a failure) and records every host it was asked.
class FakeNameResolver final : public NameResolver {
 public:
  explicit FakeNameResolver(Result<std::vector<IpAddress>> answer = std::vector<IpAddress>{})
      : answer_(std::move(answer)) {}

  Result<std::vector<IpAddress>> lookup(std::string_view host) const override {
    asked_.emplace_back(host);
    return answer_;
  }

  const std::vector<std::string>& asked() const { return asked_; }

 private:
  Result<std::vector<IpAddress>> answer_;
  mutable std::vector<std::string> asked_;
};

inline IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Ipv4Address{{a, b, c, d}};
}

// From text, for readable tables; the text must be a valid address.
inline IpAddress ip(std::string_view text) {
  return *parse_ip_address(text);
}

}  // namespace kiv::testing
