/*
 * Ends the connection and removes the account from disk and then from memory. Each step that
 * reports a failure ends the sign-out there, so the runtime drops its session only after the
 * connection is stopped, the settings are saved and the session file is removed.
 */
#include "lifecycle/sign_out.h"

#include "lifecycle/connection_steps.h"
#include "lifecycle/disconnect.h"
#include "service/saved_account.h"
#include "storage/runtime_snapshot.h"
#include "storage/settings_file.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

// What a sign-out starts from, copied under the state lock.
struct SignOutCopy {
  Settings settings;
  std::filesystem::path data_dir;
};

Result<StateSnapshot> sign_out_under_gate(const shell::AppHandle& app) {
  if (auto stopped = stop_connection(app); !stopped)
    return fail(std::move(stopped.error()));
  // Copied after the stop, so the settings written back are those that stand once the connection
  // has ended.
  auto copied = with_app_state(app, [](const Runtime& runtime) -> Result<SignOutCopy> {
    return SignOutCopy{runtime.settings, runtime.data_dir};
  });
  if (!copied)
    return fail(std::move(copied.error()));
  auto& [settings, data_dir] = *copied;
  // Only the node choice and the remembered node records are dropped; the other settings, the
  // device id among them, are saved again as they were.
  settings.selected_node_id.clear();
  settings.known_node_configs.clear();
  if (auto saved = save_settings(data_dir, settings); !saved)
    return fail(std::move(saved.error()));
  if (auto removed = remove_session_file(data_dir); !removed)
    return fail(std::move(removed.error()));
  remove_device_auth(data_dir);

  return with_app_state(app, [&](Runtime& runtime) -> Result<StateSnapshot> {
    runtime.login_session.reset();
    runtime.settings = std::move(settings);
    runtime.migration_error.clear();
    runtime.error.clear();
    runtime.status = status::kStopped;
    return state_snapshot(runtime);
  });
}

}  // namespace

Result<StateSnapshot> logout(const shell::AppHandle& app, LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return sign_out_under_gate(app); }, std::move(call));
}

}  // namespace kiv
