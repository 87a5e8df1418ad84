/*
 * Takes the core's path from the helper contract, so both agree.
 */
#include "platform/core_binary.h"

#include "platform/linux/core_helper_contract.h"

namespace kiv::platform {

const std::string_view kCoreBinaryPath = core_helper::kCorePath;

}  // namespace kiv::platform
