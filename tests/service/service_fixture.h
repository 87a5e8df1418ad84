/*
 * Sets up the surroundings service tests share: a fake shell, a data folder on disk, and the state
 * and gates that set_up_handle registers. Tests derive from the fixture, change the state through
 * with_state or run_core, and read back what the shell was told through runtime_updates. The
 * members state_ and gate_ refer to the same objects the setup holds, so a change through one is
 * seen by the other.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/shell/fake_shell.h"
#include "platform/core_process.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"

namespace kiv::testing {

// A child that has always just exited: enough for "a core is running".
class ParkedChild final : public platform::ChildProcess {
 public:
  int pid() const override { return 0; }
  std::unique_ptr<platform::PipeReader> take_stderr() override { return nullptr; }
  // A poll finds no exit code, so the core still counts as running, while both waits answer 0 at
  // once, so waiting for it cannot block a test.
  Result<std::optional<std::uint32_t>> exit_code_if_exited() override { return std::nullopt; }
  Result<std::uint32_t> wait() override { return 0u; }
  Result<std::optional<std::uint32_t>> wait_until(platform::Deadline) override { return 0u; }
  Status terminate() override { return {}; }
};

// The fake shell with the central state (its data folder created) and the
// gates registered, as setup leaves them.
class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() {
    data_dir_ = *shell_->app_data_dir();
    // The folder is created before the state that points to it is registered, so nothing sees a
    // data folder that is not there.
    std::filesystem::create_directories(data_dir_);
    Runtime runtime;
    runtime.data_dir = data_dir_;
    setup_ = set_up_handle(app(), std::move(runtime));
    state_ = setup_.state;
    gate_ = setup_.lifecycle_gate;
  }

  shell::AppHandle app() const { return shell_->handle(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  template <class F>
  decltype(auto) with_state(F&& f) {
    return setup_.with_state(std::forward<F>(f));
  }

  void run_core() {
    with_state([](Runtime& r) {
      // The default-constructed thread is not joinable, so there is nothing to join when this core
      // is taken down.
      r.core = std::make_unique<CoreProcess>(std::make_unique<ParkedChild>(), nullptr,
                                             std::filesystem::path{}, nullptr, std::thread{});
      r.status = "connected";
    });
  }

  // Every "runtime-updated" payload so far, in order.
  std::vector<std::string> runtime_updates() const {
    std::vector<std::string> payloads;
    for (const auto& e : shell_->events_named("runtime-updated"))
      payloads.push_back(e.payload);
    return payloads;
  }

  // The exception leaves the block while the guard is alive, so the guard is released during
  // unwinding, which is how a lock can tell that its holder failed.
  static void poison(auto& lock) {
    try {
      auto guard = lock.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  // Declared first because the constructor and the members below depend on it, and therefore
  // destroyed last.
  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create();
  std::filesystem::path data_dir_;
  HandleAsSetUp setup_;
  std::shared_ptr<StateLock> state_;
  std::shared_ptr<LifecycleGate> gate_;
};

}  // namespace kiv::testing
