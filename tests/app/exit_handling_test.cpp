#include "app/exit_handling.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <optional>
#include <thread>

#include "app/setup.h"
#include "core/core_start.h"
#include "core/core_start_fixture.h"
#include "fakes/core/fake_core.h"
#include "fakes/shell/fake_shell.h"
#include "lifecycle/mark_connected.h"
#include "platform/core_process.h"
#include "platform/linux/key_file_protector.h"
#include "platform/process.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

BackgroundBodies idle_bodies() {
  const auto idle = [](shell::AppHandle) {};
  return {.profile_refresh = idle, .update_check = idle, .rtt_monitor = idle};
}

// The program's handlers on the fake shell, set up by the real setup step
// (with idle background threads), and the fake core as the shipped one.
class ExitHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_->platform().manage(launcher());
    shell_->platform().manage(std::make_shared<platform::KeyFileProtector>(dir_.path() / "keys"));
    shell::AppSpec spec;
    spec.on_second_instance = on_second_instance;
    spec.setup = [](shell::AppHandle app) { return setup_app(app, idle_bodies()); };
    spec.on_window_event = handle_window_event;
    ASSERT_TRUE(shell_->start(std::move(spec), handle_run_event));
  }

  static std::shared_ptr<platform::ProcessLauncher> launcher() {
    static const auto shared = platform::make_process_launcher(platform::CoreRoute::through_helper,
                                                               fakes::core_supervisor_path());
    return shared;
  }

  template <class F>
  decltype(auto) with_state(F&& f) {
    return testing::with_state(app_, std::forward<F>(f));
  }

  // A core really running in `mode`, installed as a connect would.
  int connect(std::string mode) {
    with_state([&](Runtime& r) { r.settings.mode = mode; });
    auto launch = start_core(app_, testing::loopback_session(), mode, data_dir(),
                             testing::fake_core_digests(fakes::fake_core_resource_dir()));
    EXPECT_TRUE(launch) << launch.error();
    std::unique_ptr<CoreProcess> displaced;
    with_state([&](Runtime& r) { displaced = mark_connected(r, std::move(*launch)); });
    shell_->clear_events();
    return fakes::fake_core_pid(data_dir() / "runtime").value_or(-1);
  }

  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path core_config() const { return data_dir() / "runtime" / "config.json"; }
  fake::FakeWindow& window() { return *shell_->fake_window(); }
  std::size_t warnings() const { return shell_->events_named(kStrictExitWarningEvent).size(); }

  testing::TempDir dir_;
  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create(
      {.data_dir = dir_.path() / "data", .resource_dir = fakes::fake_core_resource_dir()});
  shell::AppHandle app_ = shell_->handle();
};

TEST_F(ExitHandlingTest, StrictCloseIsRefusedUntilTheExitIsConfirmed) {
  const int core = connect("strict");
  ASSERT_GT(core, 0);

  // The close button, twice, and an exit request: each refused with the warning.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_FALSE(shell_->close_window().get());
    EXPECT_EQ(warnings(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(window().shown(), attempt);
    EXPECT_EQ(window().focused(), attempt);
    EXPECT_EQ(window().hidden(), 0);
  }
  EXPECT_FALSE(shell_->raise_exit_request(std::nullopt).get());
  EXPECT_EQ(warnings(), 3u);
  EXPECT_EQ(shell_->events_named(kStrictExitWarningEvent).back().payload, "null");
  EXPECT_TRUE(fs::exists(core_config()));

  shell_->run_on_main([&] { ASSERT_TRUE(confirm_exit(app_)); }).get();

  ASSERT_TRUE(shell_->wait_for_exit(10s));
  EXPECT_EQ(shell_->exit_code(), 0);
  EXPECT_TRUE(fakes::process_gone(core));
  EXPECT_FALSE(fs::exists(core_config()));
  EXPECT_EQ(warnings(), 3u);
}

TEST_F(ExitHandlingTest, AClosedWindowIsHiddenAndTheExitStopsTheCore) {
  const int core = connect("rule");

  shell_->close_window().get();

  ASSERT_TRUE(shell_->wait_for_exit(10s));
  EXPECT_EQ(window().hidden(), 1);
  EXPECT_FALSE(window().destroyed());
  EXPECT_EQ(shell_->exit_code(), 0);
  EXPECT_TRUE(fakes::process_gone(core));
  EXPECT_FALSE(fs::exists(core_config()));
  EXPECT_TRUE(shell_->events().empty());
}

// A lifecycle operation: holds the gate on a thread of its own until released.
class GateHolder {
 public:
  explicit GateHolder(LifecycleGate& gate)
      : thread_([this, &gate] {
          auto guard = gate.lock();
          held_.set_value();
          release_.get_future().wait();
        }) {
    held_.get_future().wait();
  }
  ~GateHolder() { release(); }
  void release() {
    if (!thread_.joinable())
      return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_;
  std::promise<void> release_;
  std::thread thread_;
};

// An approval is consumed by the next exit request whatever becomes of it,
// also by one that comes while an earlier exit waits for its stop.
struct ApprovalCase {
  std::string name;
  bool confirmed_again_while_waiting;

  friend void PrintTo(const ApprovalCase& c, std::ostream* os) { *os << c.name; }
};

class ApprovalConsumed : public ExitHandlingTest,
                         public ::testing::WithParamInterface<ApprovalCase> {};

TEST_P(ApprovalConsumed, ByAnExitWhoseStopFails) {
  const ApprovalCase& c = GetParam();
  // Half-way through a connect without a core: the stop refuses.
  with_state([](Runtime& r) {
    r.settings.mode = "strict";
    r.status = "routing";
  });
  std::optional<GateHolder> operation;
  if (c.confirmed_again_while_waiting)
    operation.emplace(*app_.try_state<LifecycleGate>());
  shell_->run_on_main([&] { ASSERT_TRUE(confirm_exit(app_)); }).get();
  if (operation) {
    shell_->run_on_main([&] { ASSERT_TRUE(confirm_exit(app_)); }).get();
    // Past the exit request the second confirmation asks for.
    shell_->run_on_main([] {}).get();
    operation->release();
  }
  ASSERT_TRUE(shell_->wait_for_event("runtime-updated", "\"error\"", 30s));
  shell_->run_on_main([] {}).get();
  EXPECT_FALSE(shell_->exit_code());
  EXPECT_EQ(window().shown(), 1);
  EXPECT_EQ(window().focused(), 1);
  EXPECT_EQ(warnings(), 0u);
  EXPECT_FALSE(app_.try_state<ExitApproval>()->approved.load());

  // The approval is gone: the next exit is refused by the strict check.
  EXPECT_FALSE(shell_->raise_exit_request(std::nullopt).get());
  EXPECT_EQ(warnings(), 1u);
  EXPECT_FALSE(shell_->exit_code());
}

INSTANTIATE_TEST_SUITE_P(Exit, ApprovalConsumed,
                         ::testing::Values(ApprovalCase{"confirmed_once", false},
                                           ApprovalCase{"confirmed_again_while_waiting", true}),
                         [](const auto& info) { return info.param.name; });

// What the lifecycle operation holding the gate leaves when the exit
// request comes: a core, or a connect half-way, which the stop refuses.
struct BehindCase {
  std::string name;
  bool connected;
  bool exits;

  friend void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }
};

class ExitBehindOperation : public ExitHandlingTest,
                            public ::testing::WithParamInterface<BehindCase> {};

TEST_P(ExitBehindOperation, TheExitWaitsOffTheMainLoopAndIsDecidedOnce) {
  const BehindCase& c = GetParam();
  const int core = c.connected ? connect("rule") : 0;
  if (!c.connected)
    with_state([](Runtime& r) { r.status = "routing"; });
  auto gate = app_.try_state<LifecycleGate>();
  GateHolder operation(*gate);

  auto exited = shell_->raise_exit_request(std::nullopt);
  // The main loop runs on: the close button and a signal meanwhile are
  // handled at once, and neither starts a stop of its own.
  auto closed = shell_->close_window();
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  auto signalled = shell_->raise_exit_request(std::nullopt);
  ASSERT_EQ(shell_->run_on_main([] {}).wait_for(10s), std::future_status::ready);
  EXPECT_EQ(window().hidden(), 1);
  EXPECT_EQ(exited.wait_for(0s), std::future_status::timeout);
  if (core) {
    EXPECT_FALSE(fakes::process_gone(core));
  }

  operation.release();
  EXPECT_EQ(exited.get(), c.exits);
  EXPECT_EQ(signalled.get(), c.exits);
  if (c.exits) {
    EXPECT_EQ(shell_->exit_code(), 0);
    EXPECT_TRUE(fakes::process_gone(core));
    EXPECT_FALSE(fs::exists(core_config()));
    EXPECT_TRUE(shell_->events().empty());
    EXPECT_EQ(window().shown(), 0);
    return;
  }
  // Cancelled once: the window back, one "error", the gate free again.
  ASSERT_TRUE(shell_->wait_for_event("runtime-updated", "\"error\"", 30s));
  shell_->run_on_main([] {}).get();
  EXPECT_FALSE(shell_->exit_code());
  EXPECT_EQ(shell_->events_named("runtime-updated").size(), 1u);
  EXPECT_EQ(window().shown(), 1);
  EXPECT_EQ(window().focused(), 1);
  EXPECT_TRUE(try_lifecycle(*gate).has_value());
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitBehindOperation,
                         ::testing::Values(BehindCase{"connected", true, true},
                                           BehindCase{"connect_half_way", false, false}),
                         [](const auto& info) { return info.param.name; });

// However an exit that waits for its stop ends up not going ahead, the
// program runs on with its window and its connection: the window hidden for
// the exit comes back, and the page hears of it as after a failed stop,
// unless a second start asked for the window.
struct RunsOnCase {
  std::string name;
  fake::JobFault fault;
  bool second_start_while_waiting;
  bool page_told;

  friend void PrintTo(const RunsOnCase& c, std::ostream* os) { *os << c.name; }
};

class ExitNotTaken : public ExitHandlingTest, public ::testing::WithParamInterface<RunsOnCase> {};

TEST_P(ExitNotTaken, TheProgramRunsOnWithItsWindow) {
  const RunsOnCase& c = GetParam();
  const int core = connect("rule");
  auto gate = app_.try_state<LifecycleGate>();
  std::optional<GateHolder> operation;
  if (c.second_start_while_waiting)
    operation.emplace(*gate);
  shell_->set_job_fault(c.fault);

  shell_->close_window().get();
  EXPECT_EQ(window().hidden(), 1);
  if (operation) {
    EXPECT_TRUE(shell_->second_start({"kiv"}, "/").get()) << "the start is taken";
    operation->release();
    shell_->wait_workers_idle();
  } else {
    ASSERT_TRUE(shell_->wait_for_event("runtime-updated", "\"error\"", 30s));
  }
  shell_->run_on_main([] {}).get();
  EXPECT_FALSE(shell_->exit_code());
  EXPECT_EQ(window().shown(), 1);
  EXPECT_EQ(window().focused(), 1);
  EXPECT_EQ(shell_->events_named("runtime-updated").size(), c.page_told ? 1u : 0u);
  EXPECT_FALSE(fakes::process_gone(core));
  EXPECT_TRUE(fs::exists(core_config()));
  // Free for the next operation, not shut as for an exit.
  EXPECT_TRUE(try_lifecycle(*gate).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Exit, ExitNotTaken,
    ::testing::Values(RunsOnCase{"the_stop_job_throws", fake::JobFault::throws, false, true},
                      RunsOnCase{"no_worker_starts", fake::JobFault::refused, false, true},
                      RunsOnCase{"the_stop_job_is_dropped", fake::JobFault::dropped, false, true},
                      RunsOnCase{"a_second_start_while_waiting", fake::JobFault::none, true,
                                 false}),
    [](const auto& info) { return info.param.name; });

// A signal while an exit waits for its stop ends the program at once: who
// asks twice is not kept waiting for a lifecycle operation (the core then
// goes with the process, as on its death). A first signal is an exit request
// like any other.
struct SignalCase {
  std::string name;
  int signal;
  bool while_an_exit_waits;

  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class ExitSignal : public ExitHandlingTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ExitSignal, EndsAtOnceOnlyWhileAnExitWaits) {
  const SignalCase& c = GetParam();
  const int core = connect("rule");
  std::optional<GateHolder> operation;
  if (c.while_an_exit_waits) {
    operation.emplace(*app_.try_state<LifecycleGate>());
    shell_->close_window().get();
  }
  shell_->raise_exit_signal(c.signal).get();
  ASSERT_TRUE(shell_->wait_for_exit(30s));
  if (c.while_an_exit_waits) {
    EXPECT_EQ(shell_->ended_by_signal(), c.signal);
    EXPECT_FALSE(fakes::process_gone(core)) << "ended before the stop";
    return;
  }
  EXPECT_EQ(shell_->ended_by_signal(), std::nullopt);
  EXPECT_EQ(shell_->exit_code(), 0);
  EXPECT_TRUE(fakes::process_gone(core));
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitSignal,
                         ::testing::Values(SignalCase{"sigterm_while_an_exit_waits", SIGTERM, true},
                                           SignalCase{"sigint_while_an_exit_waits", SIGINT, true},
                                           SignalCase{"a_first_sigterm", SIGTERM, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ExitHandlingTest, APoisonedGateCancelsTheExit) {
  auto gate = app_.try_state<LifecycleGate>();
  EXPECT_THROW(
      {
        auto guard = gate->lock();
        throw std::runtime_error("fault while holding the gate");
      },
      std::runtime_error);

  EXPECT_FALSE(shell_->raise_exit_request(std::nullopt).get());
  // The refusal is decided before its event is sent.
  ASSERT_TRUE(shell_->wait_for_event("runtime-updated", "\"error\"", 30s));
  shell_->run_on_main([] {}).get();
  EXPECT_EQ(shell_->events_named("runtime-updated").size(), 1u);
  EXPECT_EQ(window().shown(), 1);
}

TEST_F(ExitHandlingTest, ASecondStartBringsTheWindowForwardAndTellsThePageNothing) {
  shell_->second_start({"kiv", "--anything"}, "/elsewhere").get();
  EXPECT_EQ(window().shown(), 1);
  EXPECT_EQ(window().focused(), 1);
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(ExitHandlingTest, ProtectionFollowsModeCoreAndStatus) {
  struct Case {
    std::string mode;
    std::string status;
    bool core;
    bool active;
  };
  const Case cases[] = {
      {.mode = "strict", .status = "connected", .core = true, .active = true},
      // A recorded core counts even once its process is gone.
      {.mode = "strict", .status = "error", .core = true, .active = true},
      {.mode = "strict", .status = "authenticating", .core = false, .active = true},
      {.mode = "strict", .status = "tunneling", .core = false, .active = true},
      {.mode = "strict", .status = "routing", .core = false, .active = true},
      {.mode = "strict", .status = "reconnecting", .core = false, .active = true},
      {.mode = "strict", .status = "connecting", .core = false, .active = true},
      {.mode = "strict", .status = "stopped", .core = false, .active = false},
      {.mode = "strict", .status = "error", .core = false, .active = false},
      {.mode = "strict", .status = "connected", .core = false, .active = false},
      {.mode = "rule", .status = "connected", .core = true, .active = false},
      {.mode = "global", .status = "routing", .core = false, .active = false},
      {.mode = "Strict", .status = "connected", .core = true, .active = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.status + (c.core ? " with core" : ""));
    with_state([&](Runtime& r) {
      r.settings.mode = c.mode;
      r.status = c.status;
      r.core = c.core ? std::make_unique<CoreProcess>(nullptr, nullptr, "absent.json",
                                                      std::make_shared<LogTail>(), std::thread{})
                      : nullptr;
    });
    EXPECT_EQ(strict_protection_active(app_), c.active);
  }
  with_state([](Runtime& r) { r.core.reset(); });
}

TEST_F(ExitHandlingTest, APoisonedStateCountsAsProtected) {
  auto state = app_.try_state<StateLock>();
  EXPECT_THROW(
      {
        auto guard = state->lock();
        throw std::runtime_error("fault while holding the state");
      },
      std::runtime_error);

  EXPECT_TRUE(strict_protection_active(app_));
  EXPECT_FALSE(shell_->close_window().get());
  EXPECT_EQ(warnings(), 1u);
}

TEST_F(ExitHandlingTest, OtherWindowEventsChangeNothing) {
  shell_->change_focus(false).get();
  shell_
      ->run_on_main([&] {
        shell::WindowEvent moved = shell::OtherWindowEvent{"moved"};
        handle_window_event(app_, window(), moved);
      })
      .get();
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(window().shown() + window().focused() + window().hidden(), 0);
  EXPECT_FALSE(shell_->exit_code());
}

TEST(ConfirmExit, SetsTheApprovalAndAsksForTheExitWithCodeZero) {
  auto shell = fake::FakeShell::create();
  auto approval = std::make_shared<ExitApproval>();
  std::optional<bool> approved_at_request;
  std::optional<std::optional<int>> requested_code;
  shell::AppSpec spec;
  spec.setup = [&](shell::AppHandle app) -> Status {
    app.manage(approval);
    return {};
  };
  ASSERT_TRUE(shell->start(std::move(spec), [&](shell::AppHandle, shell::RunEvent& event) {
    if (auto* exit = std::get_if<shell::ExitRequested>(&event)) {
      approved_at_request = approval->approved.load();
      requested_code = exit->code;
    }
  }));

  // As the dispatcher runs it: a synchronous command on the main thread.
  shell->run_on_main([&] { ASSERT_TRUE(confirm_exit(shell->handle())); }).get();

  ASSERT_TRUE(shell->wait_for_exit(30s));
  EXPECT_EQ(approved_at_request, true);
  EXPECT_EQ(requested_code, std::optional<int>(0));
  EXPECT_EQ(shell->exit_code(), 0);
}

}  // namespace
}  // namespace kiv
