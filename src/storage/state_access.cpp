/*
 * Reaches the shared runtime through the app handle to change its status, announce it to the page
 * or copy out a snapshot. A missing or poisoned state becomes a failure for callers that want the
 * runtime, while a status change skips it and still emits.
 */
#include "storage/state_access.h"

#include <algorithm>
#include <array>
#include <string>

#include "records/json/write.h"
#include "storage/runtime_snapshot.h"

namespace kiv {

bool is_transitional_status(std::string_view text) {
  constexpr std::array kTransitional{status::kRouting, status::kTunneling, status::kConnecting,
                                     status::kReconnecting, status::kAuthenticating};
  return std::ranges::find(kTransitional, text) != kTransitional.end();
}

void set_status(const shell::AppHandle& app, std::string_view status) {
  if (auto state = app.try_state<StateLock>()) {
    StateLock::Guard guard = state->lock();
    if (!guard.poisoned()) {
      // Both change in one hold, so no reader sees the new status with the old error.
      guard->status = status;
      guard->error.clear();
    }
  }
  // After the lock is gone: emitting must never hold up its other takers.
  emit_status(app, status);
}

void emit_status(const shell::AppHandle& app, std::string_view status) {
  std::string payload;
  json::write_string(payload, status);
  (void)app.emit(kRuntimeUpdatedEvent, std::move(payload));
}

Result<StateLock::Guard> lock_app_state(const shell::AppHandle& app) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return fail(std::string(kStateLockFailedText));
  return lock_state(*state);
}

Result<StateSnapshot> snapshot_now(const shell::AppHandle& app) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  // Built while the guard is still in scope, as state_snapshot needs the lock held.
  return state_snapshot(**runtime);
}

}  // namespace kiv
