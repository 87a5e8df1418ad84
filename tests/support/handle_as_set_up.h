// The app handle as the program's setup leaves it, for tests that call the
// routines directly: the state and the three gates registered, nothing
// started.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <utility>

#include "shell/shell.h"
#include "storage/runtime.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv::testing {

// Calls f(Runtime&) under the state lock registered on `app`.
template <class F>
decltype(auto) with_state(const shell::AppHandle& app, F&& f) {
  const auto state = app.try_state<StateLock>();
  if (!state) {
    ADD_FAILURE() << "no state registered";
    std::terminate();
  }
  StateLock::Guard guard = state->lock();
  return std::forward<F>(f)(*guard);
}

struct HandleAsSetUp {
  std::shared_ptr<StateLock> state;
  std::shared_ptr<LifecycleGate> lifecycle_gate = std::make_shared<LifecycleGate>();
  std::shared_ptr<ProfileRefreshGate> refresh_gate = std::make_shared<ProfileRefreshGate>();
  std::shared_ptr<ExitApproval> exit_approval = std::make_shared<ExitApproval>();

  template <class F>
  decltype(auto) with_state(F&& f) const {
    StateLock::Guard guard = state->lock();
    return std::forward<F>(f)(*guard);
  }
};

// Registers on `app` what setup registers, the state holding `runtime`.
inline HandleAsSetUp set_up_handle(const shell::AppHandle& app, Runtime runtime = {}) {
  HandleAsSetUp handle{.state = std::make_shared<StateLock>(std::move(runtime))};
  EXPECT_TRUE(app.manage(handle.state));
  EXPECT_TRUE(app.manage(handle.lifecycle_gate));
  EXPECT_TRUE(app.manage(handle.refresh_gate));
  EXPECT_TRUE(app.manage(handle.exit_approval));
  return handle;
}

}  // namespace kiv::testing
