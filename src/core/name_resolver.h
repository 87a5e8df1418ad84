#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/ip_address.h"

namespace kiv {

// The system's name lookup, behind a seam so tests never depend on DNS.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // Every address of `host`, in the order the resolver gives them.
  virtual Result<std::vector<IpAddress>> lookup(std::string_view host) const = 0;
};

std::shared_ptr<NameResolver> make_system_name_resolver();

}  // namespace kiv
