#include "lifecycle/disconnect.h"

#include <string>

#include "core/core_stop.h"
#include "lifecycle/connection_steps.h"
#include "service/update_required.h"
#include "storage/runtime_snapshot.h"
#include "storage/state_access.h"

namespace kiv {

Result<StateSnapshot> disconnect_blocking(const shell::AppHandle& app, LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return stop_connection(app); }, std::move(call));
}

Result<StateSnapshot> stop_connection(const shell::AppHandle& app) {
  bool core_present = false;
  std::string status_before;
  {
    auto runtime = lock_app_state(app);
    if (!runtime)
      return fail(std::move(runtime.error()));
    core_present = (*runtime)->core != nullptr;
    status_before = (*runtime)->status;
  }
  // Only an operation that ended abnormally leaves this behind: the gate
  // keeps a running one out.
  if (!core_present && is_transitional_status(status_before))
    return fail(std::string(kDisconnectTooEarlyText));

  if (auto stopped = stop_core(app); !stopped)
    return fail(std::move(stopped.error()));

  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  Runtime& r = **runtime;
  // Again: a sampler may have stored a figure while the core was stopping.
  reset_connection_figures(r);
  if (r.update_required) {
    r.status = status::kError;
    r.error = UPDATE_REQUIRED_TEXT;
  } else {
    r.status = status::kStopped;
    r.error.clear();
  }
  return state_snapshot(r);
}

}  // namespace kiv
