#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/core_integrity.h"
#include "core/core_launch.h"
#include "core/core_start_limit.h"
#include "platform/core_process.h"
#include "records/settings.h"
#include "shell/shell.h"

namespace kiv {

// Verifies the shipped files, writes runtime/config.json, starts the core and
// waits for its controller. Sets the status "routing" once the configuration
// is written. On failure nothing of the core is left running and the
// configuration file is gone.
Result<CoreLaunch> start_core(const shell::AppHandle& app, const Session& session,
                              std::string_view mode, const std::filesystem::path& data_dir,
                              const CoreDigests& digests = built_in_core_digests());

// Writes the file whole under a temporary name beside it, owner-only from its
// creation, and moves it into place; on failure nothing is left at `path`,
// since it holds secrets.
Status write_core_config(const std::filesystem::path& path, std::string_view bytes);

// For a core that exited before its controller answered: writes the error log
// and answers the user's message.
std::string describe_core_start_failure(CoreProcess& core, const std::filesystem::path& data_dir,
                                        std::string_view exit_text);

}  // namespace kiv
