#pragma once

#include <filesystem>

#include "common/result.h"
#include "platform/core_process.h"
#include "platform/process.h"

namespace kiv {

// Checks the configuration with the core, then starts it for real inside a
// container with a reader keeping the tail of its error output. A check
// still running at `check_deadline` is ended and the start fails with
// kCoreStartTimeoutText.
Result<CoreProcess> spawn_core(platform::ProcessLauncher& launcher,
                               const std::filesystem::path& core_path,
                               const std::filesystem::path& config_path,
                               platform::Deadline check_deadline);

}  // namespace kiv
