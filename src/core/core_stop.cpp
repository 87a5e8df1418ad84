/*
 * Ends the core in two separate lockings: the first moves the process out of the shared state, so
 * a later caller finds none and gets false, and the second clears the figures.
 */
#include "core/core_stop.h"

#include <memory>
#include <string>

#include "platform/core_process.h"
#include "storage/state_lock.h"

namespace kiv {

Result<bool> stop_core(const shell::AppHandle& app) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return fail(std::string(kStateLockFailedText));
  std::unique_ptr<CoreProcess> core;
  {
    auto runtime = lock_state(*state);
    if (!runtime)
      return fail(std::move(runtime.error()));
    core = std::move((*runtime)->core);
  }
  if (!core)
    return false;
  // Ending the core waits for it; never under the state lock.
  core.reset();
  auto runtime = state->lock();
  // A poisoned lock skips the figures but still answers true.
  if (!runtime.poisoned())
    reset_connection_figures(*runtime);
  return true;
}

}  // namespace kiv
