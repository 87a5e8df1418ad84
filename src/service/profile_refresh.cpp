/*
 * Refreshes the signed-in account in the background and folds the answer into the running state. A
 * refresh copies the session under the state lock, fetches without that lock, then takes the
 * lifecycle gate and the state lock, in that order, to apply the answer. The copy is compared with
 * the current session each time the lock is retaken, so an answer for a replaced session is
 * dropped. An account block is acted on last, and listeners are told after that.
 */
#include "service/profile_refresh.h"

#include <optional>
#include <thread>
#include <utility>

#include "core/core_stop.h"
#include "records/json/write.h"
#include "service/account_access.h"
#include "service/account_requests.h"
#include "service/saved_account.h"
#include "service/service_seams.h"
#include "service/service_texts.h"
#include "service/update_required.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

// A block found by the background refresh, with the session it was found
// for; acted on once the state lock is released.
struct PendingAccountBlock {
  std::string text;
  Session session;
};

// The payload is JSON text, so the word is sent with its quotation marks.
void emit_account_updated(const shell::AppHandle& app) {
  std::string payload;
  json::write_string(payload, kAccountEventPayload);
  (void)app.emit(kRuntimeUpdatedEvent, std::move(payload));
}

}  // namespace

void refresh_profile(const shell::AppHandle& app) {
  auto refresh_gate = app.try_state<ProfileRefreshGate>();
  auto lifecycle_gate = app.try_state<LifecycleGate>();
  auto state = app.try_state<StateLock>();
  if (!refresh_gate || !lifecycle_gate || !state)
    return;
  // Held until the function returns, so a second refresh cannot start while this one is still
  // stopping the core or emitting.
  auto refreshing = refresh_gate->try_lock();
  if (!refreshing)
    return;

  Session started_from;
  {
    auto runtime = state->lock();
    if (runtime.poisoned() || !runtime->login_session ||
        !has_claimed_account_session(*runtime->login_session)) {
      return;
    }
    // A copy lets the request below run without the state lock, and the claimed-session test above
    // makes it sound to dereference account_session.
    started_from = *runtime->login_session;
  }

  auto payload = fetch_profile(*service_transport(app), started_from.account_session->token);
  if (!payload) {
    // This test has to come first: a version refusal has no message text, and the next branch
    // dereferences that text. The gate is waited for here, whereas a successful answer only tries
    // it.
    if (payload.error().is_client_update_required()) {
      if (auto lifecycle = wait_for_lifecycle(*lifecycle_gate))
        (void)enter_update_required(app);
    } else if (*payload.error().message_text() == LOGIN_EXPIRED_TEXT) {
      auto runtime = state->lock();
      if (!runtime.poisoned() && runtime->login_session &&
          Session::eq(*runtime->login_session, started_from)) {
        // Recorded only while the same session is current, so a sign-in made during the request is
        // not marked as expired.
        runtime->migration_error = std::string(LOGIN_EXPIRED_TEXT);
      }
    }
    return;
  }

  // Applied only between lifecycle operations; the next refresh tries again.
  auto lifecycle = try_lifecycle(*lifecycle_gate);
  if (!lifecycle)
    return;

  std::optional<PendingAccountBlock> pending;
  {
    auto runtime = state->lock();
    if (runtime.poisoned() || runtime->update_required || !runtime->login_session ||
        !Session::eq(*runtime->login_session, started_from)) {
      return;
    }
    // Has to be read before login_session is replaced, because it identifies the error text that
    // the old account caused.
    const std::optional<std::string> previous_block =
        account_block_message(*runtime->login_session);
    Session next = *runtime->login_session;
    next.account = std::move(payload->account);
    next.subscription = std::move(payload->subscription);
    next.access = std::move(payload->access);
    // Saved before memory changes: if the write fails, the running session stays as it was and no
    // event is sent.
    if (!save_session(*data_protector(app), runtime->data_dir, next))
      return;
    // Copies `next`, which is moved away just below.
    if (auto block = account_block_message(next))
      pending = PendingAccountBlock{std::move(*block), next};
    runtime->login_session = std::move(next);
    // A block that cleared leaves no error status without its text.
    if (clear_text_if_equal(previous_block, runtime->update_required, runtime->error) &&
        !runtime->core) {
      runtime->status = status::kStopped;
    }
  }

  if (pending) {
    (void)stop_core(app);
    // The lock was free while the core stopped, so the session is compared again before the error
    // is shown.
    auto runtime = state->lock();
    if (!runtime.poisoned() && runtime->login_session &&
        Session::eq(*runtime->login_session, pending->session)) {
      runtime->status = status::kError;
      runtime->error = pending->text;
      reset_connection_figures(*runtime);
    }
  }
  // After the state lock, before the lifecycle gate is released.
  emit_account_updated(app);
}

void run_profile_refresh_loop(const shell::AppHandle& app,
                              const std::function<bool(std::chrono::seconds)>& pause) {
  // The first refresh comes before any pause, and a false answer from `pause` ends the loop.
  do {
    refresh_profile(app);
  } while (pause(kProfileRefreshInterval));
}

void profile_refresh_loop(shell::AppHandle app) {
  run_profile_refresh_loop(app, [](std::chrono::seconds interval) {
    std::this_thread::sleep_for(interval);
    // Must stay true: if the loop ever returned, std::unreachable would be undefined behaviour.
    return true;
  });
  std::unreachable();
}

}  // namespace kiv
