#pragma once

#include <optional>
#include <string>

namespace kiv::platform {

// The computer name the client reports at sign-in, as UTF-8 bytes: the
// "COMPUTERNAME" variable of the environment when it is set, else the
// system's host name (Linux sets no such variable). None when the chosen
// text is not valid Unicode or the host name cannot be had.
std::optional<std::string> computer_name();

}  // namespace kiv::platform
