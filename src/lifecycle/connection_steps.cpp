/*
 * Thin steps that take shared helpers from the app handle and pass them on to the core and account
 * routines. A connect launches the core, notes the node in its settings copy and then saves that
 * copy; saving earlier would write settings without the node.
 */
#include "lifecycle/connection_steps.h"

#include <utility>

#include "core/core_integrity.h"
#include "core/core_start.h"
#include "service/node_records.h"
#include "service/saved_account.h"
#include "service/service_seams.h"

namespace kiv {

Result<CoreLaunch> launch_core(const shell::AppHandle& app, const Session& session,
                               std::string_view mode, const std::filesystem::path& data_dir) {
  return start_core(app, session, mode, data_dir, *core_digests(app));
}

Status remember_in_copy(const shell::AppHandle& app, Settings& settings,
                        const Connection& connection) {
  // The callback itself always succeeds, so a failure comes from reaching the state.
  return with_app_state(app, [&](Runtime& runtime) -> Status {
    remember_node_config(settings, runtime.record_use, connection);
    return {};
  });
}

Status save_account_state(const shell::AppHandle& app, const std::filesystem::path& data_dir,
                          const Session& previous, const Session& next, const Settings& settings) {
  return persist_account_state(*data_protector(app), data_dir, previous, next, settings);
}

}  // namespace kiv
