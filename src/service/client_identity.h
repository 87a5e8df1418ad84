#pragma once

#include <string_view>

#include "service/build_settings.h"

namespace kiv {

// The program's version: sent to the service, written as the mark of the
// update-required state and compared with released versions.
inline constexpr std::string_view CLIENT_VERSION = PROJECT_VERSION;
// What the service knows this client as.
inline constexpr std::string_view CLIENT_PLATFORM = "windows";

}  // namespace kiv
