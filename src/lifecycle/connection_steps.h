#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/core_launch.h"
#include "records/settings.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

// Steps the connect, disconnect, switch and mode routines share; the state
// helpers they use come with storage/state_access.h.

// start_core with the digests from the handle.
Result<CoreLaunch> launch_core(const shell::AppHandle& app, const Session& session,
                               std::string_view mode, const std::filesystem::path& data_dir);

// remember_node_config on a copy of the settings that the caller saves and
// installs later, the use noted in the runtime under a short hold of the
// state lock: installing the copy cannot undo what was noted meanwhile.
Status remember_in_copy(const shell::AppHandle& app, Settings& settings,
                        const Connection& connection);

// persist_account_state with the handle's data protector.
Status save_account_state(const shell::AppHandle& app, const std::filesystem::path& data_dir,
                          const Session& previous, const Session& next, const Settings& settings);

}  // namespace kiv
