#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv::platform {

// The current user's data protection. Only the same user can unlock; a
// damaged, foreign or unprotected blob fails to unlock rather than yielding
// bytes. It never prompts and is quick: session.bin is rewritten while the
// state lock is held. A failure may be temporary, so nothing is regenerated
// when unlocking fails. Errors are texts for the user.
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual Result<std::string> protect_data(std::string_view plain) const = 0;
  virtual Result<std::string> unprotect_data(std::string_view blob) const = 0;
};

// The protector for the user this process runs as.
std::shared_ptr<DataProtector> make_user_data_protector();

}  // namespace kiv::platform
