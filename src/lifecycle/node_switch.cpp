/*
 * Carries a new session and settings into the stored account, the runtime state and, if needed,
 * the running core. apply_connection_update picks the path: a save followed by an install in
 * memory, or a switch that stops the old core, launches the new one, saves and only then installs.
 * When the launch or the save fails, restore_previous_connection starts the earlier node from the
 * pair the caller copied. The state lock is taken for short steps only and is not held while a
 * core is stopped or launched, so the caller's lifecycle gate is what keeps the copied pair valid.
 */
#include "lifecycle/node_switch.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "core/core_stop.h"
#include "lifecycle/connection_steps.h"
#include "lifecycle/mark_connected.h"
#include "storage/runtime_snapshot.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

// What differs between the two installs: a completed switch passes an empty error and clears the
// migration error, while a restore passes the reason for the failed switch and leaves the
// migration error alone.
struct InstallTexts {
  std::string error;
  bool clear_migration_error = false;
};

// Installs a started core with the pair it runs for. The switch and the
// restore install without comparing the saved session: the gate has kept
// every other account operation out since the pair was copied.
Result<StateSnapshot> install_connection(const shell::AppHandle& app, CoreLaunch launch,
                                         const Session& session, const Settings& settings,
                                         InstallTexts texts) {
  auto runtime = lock_app_state(app);
  if (!runtime) {
    // The poisoned lock is already released again.
    launch.process.end();
    return fail(std::move(runtime.error()));
  }
  Runtime& r = **runtime;
  r.login_session = session;
  r.settings = settings;
  if (texts.clear_migration_error)
    r.migration_error.clear();
  auto displaced = mark_connected(r, std::move(launch));
  r.error = std::move(texts.error);
  // Taken before the unlock, so the answer shows exactly the state this install made.
  StateSnapshot snapshot = state_snapshot(r);
  runtime->unlock();
  // Ending a core waits for it: only after the lock is gone.
  displaced.reset();
  return snapshot;
}

// The files are written before memory is touched, so a failed save leaves the runtime with the
// pair it had.
Result<StateSnapshot> save_and_install(const shell::AppHandle& app,
                                       const std::filesystem::path& data_dir,
                                       const Session& previous_session, const Session& next_session,
                                       const Settings& next_settings) {
  if (auto saved = save_account_state(app, data_dir, previous_session, next_session, next_settings);
      !saved) {
    return fail(std::move(saved.error()));
  }
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  Runtime& r = **runtime;
  // The lock was free during the save, so the session is compared again; one that is gone or
  // differs from the copy is not overwritten.
  if (!r.login_session || !Session::eq(*r.login_session, previous_session))
    return fail(std::string(kAccountChangedRetryText));
  r.login_session = next_session;
  r.settings = next_settings;
  r.migration_error.clear();
  return state_snapshot(r);
}

// The old core is still running: the switch ends before anything changed.
Result<StateSnapshot> keep_old_core(const shell::AppHandle& app, std::string_view stop_failure) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  Runtime& r = **runtime;
  // Takes back the reconnecting status that switch_node set before it tried to stop the core.
  r.status = status::kConnected;
  r.error = std::string(kSwitchRestoredText) + std::string(stop_failure);
  return state_snapshot(r);
}

// The order is stop, launch, save, install. Until the stop succeeds a failure leaves the old core
// in place; after it, a failure has to go through the restore, because no core is running any
// more.
Result<StateSnapshot> switch_node(const shell::AppHandle& app,
                                  const std::filesystem::path& data_dir,
                                  const Session& previous_session,
                                  const Settings& previous_settings, const Session& next_session,
                                  const Settings& next_settings) {
  set_status(app, status::kReconnecting);
  if (auto stopped = stop_core(app); !stopped)
    return keep_old_core(app, stopped.error());
  set_status(app, status::kTunneling);

  // The new pair is passed in as arguments because the runtime still holds the previous one until
  // install_connection runs.
  auto launch = launch_core(app, next_session, next_settings.mode, data_dir);
  if (!launch)
    return restore_previous_connection(app, previous_session, previous_settings, launch.error());
  // Saving waits for the launch, so a node whose core does not start is never stored as the
  // account's connection.
  if (auto saved = save_account_state(app, data_dir, previous_session, next_session, next_settings);
      !saved) {
    // Never two cores: the new one ends before the previous one starts again.
    launch->process.end();
    return restore_previous_connection(app, previous_session, previous_settings, saved.error());
  }

  return install_connection(app, std::move(*launch), next_session, next_settings,
                            {.error = "", .clear_migration_error = true});
}

}  // namespace

std::string switch_and_restore_failed_text(std::string_view switch_failure,
                                           std::string_view restore_failure) {
  std::string text = "切换线路失败：";
  text += switch_failure;
  text += "；恢复原线路也失败：";
  text += restore_failure;
  return text;
}

Result<StateSnapshot> apply_connection_update(const shell::AppHandle& app,
                                              const Session& previous_session,
                                              const Settings& previous_settings,
                                              const Session& next_session,
                                              const Settings& next_settings) {
  // Both values are read in one hold of the lock, which ends with the block because each path
  // below takes it again.
  std::filesystem::path data_dir;
  bool core_present = false;
  {
    auto runtime = lock_app_state(app);
    if (!runtime)
      return fail(std::move(runtime.error()));
    data_dir = (*runtime)->data_dir;
    core_present = (*runtime)->core != nullptr;
  }
  // All five tunnel parameters, config_version included.
  if (!core_present || next_session.connection == previous_session.connection)
    return save_and_install(app, data_dir, previous_session, next_session, next_settings);
  // Reached only with a core present and a differing record. If just config_version went from 3 to
  // 4, the records are unequal and the core is still replaced.
  return switch_node(app, data_dir, previous_session, previous_settings, next_session,
                     next_settings);
}

// Launches without stopping anything, so the caller must have ended the old core and any new one
// first. A completed restore answers a snapshot, not a failure; a caller that needs to know
// whether its new session was installed must look at the runtime, as sign-in does.
Result<StateSnapshot> restore_previous_connection(const shell::AppHandle& app,
                                                  const Session& previous_session,
                                                  const Settings& previous_settings,
                                                  std::string_view switch_failure) {
  set_status(app, status::kReconnecting);
  std::filesystem::path data_dir;
  {
    auto runtime = lock_app_state(app);
    if (!runtime)
      return fail(std::move(runtime.error()));
    data_dir = (*runtime)->data_dir;
  }

  auto launch = launch_core(app, previous_session, previous_settings.mode, data_dir);
  if (!launch) {
    std::string text = switch_and_restore_failed_text(switch_failure, launch.error());
    // A poisoned lock leaves the state alone; the text is answered all the same.
    if (auto runtime = lock_app_state(app)) {
      // No core is left at this point, so the figures of the ended connection are reset along with
      // the status.
      reset_connection_figures(**runtime);
      (*runtime)->status = status::kError;
      (*runtime)->error = text;
    }
    // The state took its own copy of the text above, so it can be moved out here.
    return fail(std::move(text));
  }

  // The migration error stays: the restore installs no new account state.
  return install_connection(
      app, std::move(*launch), previous_session, previous_settings,
      {.error = std::string(kSwitchRestoredText) + std::string(switch_failure),
       .clear_migration_error = false});
}

}  // namespace kiv
