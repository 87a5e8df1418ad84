#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "core/core_launch.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/gates.h"
#include "storage/state_lock.h"

namespace kiv {

// Steps the connect, disconnect, switch and mode routines share.

// Waits for the handle's state; kStateLockFailedText when it is poisoned
// (or, before setup has registered it, missing).
Result<StateLock::Guard> lock_app_state(const shell::AppHandle& app);

// Runs `body` on the runtime under the state lock and answers what it
// answers (a Result or Status); the lock's failure text when the state
// cannot be had.
template <class Body>
std::invoke_result_t<Body&, Runtime&> with_app_state(const shell::AppHandle& app, Body&& body) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  return body(**runtime);
}

// The state snapshot built under a short hold of the state lock.
Result<StateSnapshot> snapshot_now(const shell::AppHandle& app);

// Waits for the lifecycle gate and runs `body` under it; a poisoned gate
// answers kLifecycleLockFailedText and runs nothing.
template <class Body>
Result<StateSnapshot> under_lifecycle_gate(const shell::AppHandle& app, Body&& body) {
  auto gate = app.try_state<LifecycleGate>();
  if (!gate)
    return fail(std::string(kLifecycleLockFailedText));
  auto held = wait_for_lifecycle(*gate);
  if (!held)
    return fail(std::move(held.error()));
  return body();
}

// start_core with the digests from the handle.
Result<CoreLaunch> launch_core(const shell::AppHandle& app, const Session& session,
                               std::string_view mode, const std::filesystem::path& data_dir);

// persist_account_state with the handle's data protector.
Status save_account_state(const shell::AppHandle& app, const std::filesystem::path& data_dir,
                          const Session& previous, const Session& next, const Settings& settings);

}  // namespace kiv
