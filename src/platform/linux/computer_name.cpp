#include "platform/computer_name.h"

#include <cstdlib>

#include "common/utf8.h"

namespace kiv::platform {

std::optional<std::string> computer_name_variable() {
  // Read only; nothing in the program changes its environment.
  const char* value = std::getenv("COMPUTERNAME");
  if (value == nullptr || !utf8::is_valid(value))
    return std::nullopt;
  return std::string(value);
}

}  // namespace kiv::platform
