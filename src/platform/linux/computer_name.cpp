#include "platform/computer_name.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "common/utf8.h"

namespace kiv::platform {
namespace {

std::optional<std::string> host_name() {
  // Zeroed and one longer than offered: a cut name still ends.
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, HOST_NAME_MAX + 1) != 0)
    return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> computer_name() {
  // Read only; nothing in the program changes its environment.
  const char* value = std::getenv("COMPUTERNAME");
  std::optional<std::string> name =
      value != nullptr ? std::optional<std::string>(value) : host_name();
  if (!name || !utf8::is_valid(*name))
    return std::nullopt;
  return name;
}

}  // namespace kiv::platform
