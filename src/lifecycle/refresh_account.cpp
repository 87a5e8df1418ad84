/*
 * Asks the service for the account's current session and applies the answer. The work runs on a
 * copy taken at the start. An account without a block message goes through
 * apply_connection_update, which moves a running core only when the tunnel parameters changed. A
 * blocked account is saved, its core is stopped, and its session is installed with the block
 * message as the error.
 */
#include "lifecycle/refresh_account.h"

#include "core/core_stop.h"
#include "lifecycle/connection_steps.h"
#include "lifecycle/node_switch.h"
#include "service/account_access.h"
#include "service/node_records.h"
#include "service/saved_account.h"
#include "service/service_seams.h"
#include "service/service_texts.h"
#include "service/session_refresh.h"
#include "service/update_required.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

// What the command works on, copied under the state lock at its start.
struct RefreshCopy {
  Session session;
  Settings settings;
  std::filesystem::path data_dir;
  bool core_running = false;
};

Result<StateSnapshot> refresh_under_gate(const shell::AppHandle& app) {
  auto copied = with_app_state(app, [](const Runtime& runtime) -> Result<RefreshCopy> {
    if (!runtime.login_session)
      return fail(std::string(texts::kSignInFirst));
    return RefreshCopy{*runtime.login_session, runtime.settings, runtime.data_dir,
                       runtime.core != nullptr};
  });
  if (!copied)
    return fail(std::move(copied.error()));
  // Bound as const because this pair is the baseline for the save, for the session comparison and
  // for restoring the old node; changes go into next_settings.
  const RefreshCopy& before = *copied;

  auto refreshed =
      refresh_session(*service_transport(app), before.session, before.settings.selected_node_id,
                      before.settings.known_node_configs);
  if (!refreshed) {
    // A message is kept for the page; entering the update state clears it.
    if (const std::string* text = refreshed.error().message_text()) {
      if (auto runtime = lock_app_state(app))
        (*runtime)->migration_error = *text;
    }
    return fail(service_failure_text(app, refreshed.error()));
  }

  Settings next_settings = before.settings;
  if (auto noted = remember_in_copy(app, next_settings, refreshed->connection); !noted)
    return fail(std::move(noted.error()));

  auto block = account_block_message(*refreshed);
  if (!block)
    return apply_connection_update(app, before.session, before.settings, *refreshed, next_settings);

  // The save precedes the stop: if it fails, the running core and the state in memory stay as they
  // were.
  if (auto saved = persist_account_state(*data_protector(app), before.data_dir, before.session,
                                         *refreshed, next_settings);
      !saved) {
    return fail(std::move(saved.error()));
  }
  if (before.core_running) {
    if (auto stopped = stop_core(app); !stopped)
      return fail(std::move(stopped.error()));
  }
  // The refreshed session is installed although the command answers a failure, so the page
  // receives the message and the state keeps the new account data.
  return with_app_state(app, [&](Runtime& runtime) -> Result<StateSnapshot> {
    runtime.login_session = std::move(*refreshed);
    runtime.settings = std::move(next_settings);
    reset_connection_figures(runtime);
    runtime.status = status::kError;
    runtime.error = *block;
    runtime.migration_error = *block;
    // Both error fields hold their own copies by now, so the text is moved out last.
    return fail(std::move(*block));
  });
}

}  // namespace

Result<StateSnapshot> refresh_account(const shell::AppHandle& app, LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return refresh_under_gate(app); }, std::move(call));
}

}  // namespace kiv
