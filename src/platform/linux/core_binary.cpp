#include "platform/core_binary.h"

namespace kiv::platform {

const std::string_view kCoreBinaryPath = "binaries/sing-box";

}  // namespace kiv::platform
