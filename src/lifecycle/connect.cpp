#include "lifecycle/connect.h"

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "lifecycle/connection_steps.h"
#include "lifecycle/mark_connected.h"
#include "service/account_access.h"
#include "service/node_records.h"
#include "service/service_seams.h"
#include "service/service_texts.h"
#include "service/session_refresh.h"
#include "service/update_required.h"
#include "storage/runtime_snapshot.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

// Taken in the first hold of the state lock; the saved session is also the
// reference the final install compares against.
struct ConnectCopies {
  Session saved;
  Settings settings;
  std::filesystem::path data_dir;
};

// A refusal's answer: a failure, or the current snapshot as success.
using Refusal = Result<StateSnapshot>;

// The refusals, then the copies and the status "authenticating".
std::variant<ConnectCopies, Refusal> begin_connect(const shell::AppHandle& app) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return Refusal(fail(std::move(runtime.error())));
  Runtime& r = **runtime;
  // First, so it wins even while a core runs.
  if (r.update_required)
    return Refusal(fail(std::string(UPDATE_REQUIRED_TEXT)));
  if (r.core)
    return Refusal(state_snapshot(r));
  if (is_transitional_status(r.status))
    return Refusal(fail(std::string(kConnectInProgressText)));
  if (!r.login_session)
    return Refusal(fail(std::string(texts::kSignInFirst)));
  ConnectCopies copies{*r.login_session, r.settings, r.data_dir};
  r.status = status::kAuthenticating;
  r.error.clear();
  return copies;
}

// A failing exit: status "error" with the text and no event. A poisoned lock
// leaves the state alone; the text is answered all the same.
Result<StateSnapshot> fail_connect(const shell::AppHandle& app, std::string text) {
  if (auto runtime = lock_app_state(app)) {
    (*runtime)->status = status::kError;
    (*runtime)->error = text;
  }
  return fail(std::move(text));
}

// The profile and the selected node's record from the service. A failure's
// message is kept for the page before anything is decided on it.
ServiceResult<Session> refresh_account_for_connect(const shell::AppHandle& app,
                                                   const ConnectCopies& copies) {
  auto refreshed =
      refresh_session(*service_transport(app), copies.saved, copies.settings.selected_node_id,
                      copies.settings.known_node_configs);
  if (!refreshed) {
    if (const std::string* text = refreshed.error().message_text()) {
      if (auto runtime = lock_app_state(app))
        (*runtime)->migration_error = *text;
    }
  }
  return refreshed;
}

// The install, only while the saved session is still the one copied at the
// start. Cores end only after the lock is released.
Result<StateSnapshot> install_connect(const shell::AppHandle& app, const ConnectCopies& copies,
                                      Session chosen, Settings settings, CoreLaunch launch) {
  auto runtime = lock_app_state(app);
  if (!runtime) {
    launch.process.end();
    return fail(std::move(runtime.error()));
  }
  Runtime& r = **runtime;
  if (!r.login_session || !Session::eq(*r.login_session, copies.saved)) {
    r.status = status::kError;
    r.error = kAccountChangedRetryConnectText;
    runtime->unlock();
    launch.process.end();
    return fail(std::string(kAccountChangedRetryConnectText));
  }
  r.login_session = std::move(chosen);
  r.settings = std::move(settings);
  auto displaced = mark_connected(r, std::move(launch));
  r.error.clear();
  StateSnapshot snapshot = state_snapshot(r);
  runtime->unlock();
  displaced.reset();
  emit_status(app, status::kConnected);
  return snapshot;
}

}  // namespace

Result<StateSnapshot> connect_blocking(const shell::AppHandle& app, LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return start_connection(app); }, std::move(call));
}

Result<StateSnapshot> start_connection(const shell::AppHandle& app) {
  auto begun = begin_connect(app);
  if (auto* refusal = std::get_if<Refusal>(&begun))
    return std::move(*refusal);
  ConnectCopies copies = std::get<ConnectCopies>(std::move(begun));
  emit_status(app, status::kAuthenticating);

  auto refreshed = refresh_account_for_connect(app, copies);
  // An expired sign-in of the saved session ends the connect whatever the
  // service answered.
  if (!has_claimed_account_session(copies.saved))
    return fail_connect(app, std::string(LOGIN_EXPIRED_TEXT));
  if (!refreshed && refreshed.error().is_client_update_required())
    return fail(enter_update_required(app));
  if (!refreshed && *refreshed.error().message_text() == LOGIN_EXPIRED_TEXT)
    return fail_connect(app, std::string(LOGIN_EXPIRED_TEXT));
  // Any other service failure: connect with the saved session; the page
  // sees the failure as the migration error.
  Session chosen = refreshed ? std::move(*refreshed) : copies.saved;

  if (auto blocked = account_block_message(chosen))
    return fail_connect(app, std::move(*blocked));
  set_status(app, status::kTunneling);
  auto launch = launch_core(app, chosen, copies.settings.mode, copies.data_dir);
  if (!launch)
    return fail_connect(app, std::move(launch.error()));

  Settings settings = copies.settings;
  Status saved = remember_in_copy(app, settings, chosen.connection);
  if (saved)
    saved = save_account_state(app, copies.data_dir, copies.saved, chosen, settings);
  if (!saved) {
    launch->process.end();
    return fail_connect(app, std::move(saved.error()));
  }
  return install_connect(app, copies, std::move(chosen), std::move(settings), std::move(*launch));
}

}  // namespace kiv
