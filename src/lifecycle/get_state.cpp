#include "lifecycle/get_state.h"

#include <string>

#include "core/core_status.h"
#include "service/node_records.h"
#include "service/saved_account.h"
#include "service/service_seams.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

// While the start-up load of session.bin has failed, every request tries it
// again under the lock, so the page never sees a half-installed session.
Status retry_session_load(const shell::AppHandle& app, Runtime& runtime) {
  if (runtime.session_load_error.empty()) {
    return {};
  }
  auto loaded = load_session(*data_protector(app), runtime.data_dir);
  if (!loaded) {
    return fail(loaded.error());
  }
  if (*loaded) {
    remember_node_config(runtime.settings, runtime.record_use, (*loaded)->connection);
  }
  runtime.login_session = std::move(*loaded);
  runtime.session_load_error.clear();
  return {};
}

// Only while no lifecycle operation runs: the poll may drop an exited core,
// which such an operation must not find gone under its feet.
void poll_core_if_free(const shell::AppHandle& app) {
  auto gate = app.try_state<LifecycleGate>();
  if (!gate) {
    return;
  }
  if (auto held = try_lifecycle(*gate)) {
    refresh_core_status(app);
  }
}

}  // namespace

Result<StateSnapshot> get_state_blocking(const shell::AppHandle& app) {
  return get_state_blocking(app, system_snapshot_clock);
}

Result<StateSnapshot> get_state_blocking(const shell::AppHandle& app,
                                         const SnapshotClockSource& clock) {
  auto state = app.try_state<StateLock>();
  if (!state) {
    return fail(std::string(kStateLockFailedText));
  }
  {
    auto runtime = lock_state(*state);
    if (!runtime) {
      return fail(runtime.error());
    }
    if (Status retried = retry_session_load(app, **runtime); !retried) {
      return fail(retried.error());
    }
  }
  poll_core_if_free(app);
  auto runtime = lock_state(*state);
  if (!runtime) {
    return fail(runtime.error());
  }
  return state_snapshot(**runtime, clock());
}

}  // namespace kiv
