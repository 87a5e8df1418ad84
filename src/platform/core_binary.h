#pragma once

#include <string_view>

namespace kiv::platform {

// The core's executable under the resource directory.
extern const std::string_view kCoreBinaryPath;

}  // namespace kiv::platform
