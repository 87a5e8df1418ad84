/*
 * Signs the user out: stops the connection, clears selection and session on disk, then resets the
 * state in memory and answers with its snapshot. The whole sequence runs under the lifecycle gate,
 * while the state lock is taken twice for short spells and not held during the file work.
 */
#include "service/sign_out.h"

#include "lifecycle/connection.h"
#include "lifecycle/connection_steps.h"
#include "lifecycle/state_snapshot.h"
#include "lifecycle/status.h"
#include "service/saved_account.h"
#include "storage/settings_file.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

Result<StateSnapshot> sign_out_under_gate(const shell::AppHandle& app) {
  if (auto stopped = stop_connection(app); !stopped)
    return fail(std::move(stopped.error()));
  auto state = app.try_state<StateLock>();
  if (!state)
    return fail(std::string(kStateLockFailedText));

  // Copies, so that the files can be written after the lock is released.
  Settings settings;
  std::filesystem::path data_dir;
  {
    auto runtime = lock_state(*state);
    if (!runtime)
      return fail(std::move(runtime.error()));
    settings = (*runtime)->settings;
    data_dir = (*runtime)->data_dir;
  }
  settings.selected_node_id.clear();
  settings.known_node_configs.clear();
  // Settings go first, so a failed save returns with the session file still in place and the
  // session in memory not yet reset.
  if (auto saved = save_settings(data_dir, settings); !saved)
    return fail(std::move(saved.error()));
  if (auto removed = remove_session_file(data_dir); !removed)
    return fail(std::move(removed.error()));
  remove_device_auth(data_dir);

  auto runtime = lock_state(*state);
  if (!runtime)
    return fail(std::move(runtime.error()));
  (*runtime)->login_session.reset();
  (*runtime)->settings = std::move(settings);
  (*runtime)->migration_error.clear();
  (*runtime)->error.clear();
  (*runtime)->status = status::kStopped;
  return state_snapshot(**runtime);
}

}  // namespace

Result<StateSnapshot> logout(const shell::AppHandle& app) {
  return under_lifecycle_gate(app, [&] { return sign_out_under_gate(app); });
}

}  // namespace kiv
