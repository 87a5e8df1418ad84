#pragma once

#include <optional>
#include <string>

namespace kiv::platform {

// The computer name the client reports at sign-in, from the "COMPUTERNAME"
// variable of the environment, as UTF-8 bytes. None when it is not set or
// not valid Unicode.
std::optional<std::string> computer_name_variable();

}  // namespace kiv::platform
