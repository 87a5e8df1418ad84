// A connect the page sent just before the close waits for the lifecycle gate
// behind the exit's stop. Once that exit goes ahead it must never start a
// core; when the stop fails and the user stays, it runs as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/exit_handling.h"
#include "fakes/core/fake_core.h"
#include "lifecycle/connect.h"
#include "lifecycle/connection_world.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionWorld;

struct Case {
  std::string name;
  // A core runs; otherwise a connect is half-way without one, and the stop fails.
  bool connected;
  bool exit_goes_ahead;
  // The queued connect's rejection.
  std::string queued_answer;

  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const Case kCases[] = {
    {"stop succeeds", true, true, std::string(kLifecycleLockFailedText)},
    {"stop fails", false, false, std::string(kConnectInProgressText)},
};

// Dispatched as the window does, from the test's thread, once the exit's
// stop holds the gate: the call was sent before the close.
std::future<fake::CallOutcome> page_call(const shell::AppHandle& app, std::string command) {
  auto promise = std::make_shared<std::promise<fake::CallOutcome>>();
  auto answered = promise->get_future();
  dispatch_command(app, shell::PageCall{std::move(command), "{}",
                                        shell::Responder([promise](bool ok, std::string text) {
                                          promise->set_value({ok, std::move(text)});
                                        })});
  return answered;
}

std::size_t core_starts(const std::filesystem::path& runtime_dir) {
  std::size_t starts = 0;
  for (const auto& argv : fakes::fake_core_argv(runtime_dir))
    starts += !argv.empty() && argv.front() == "run" ? 1 : 0;
  return starts;
}

class ExitGate : public ConnectionWorld, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    spec.on_window_event = handle_window_event;
    ASSERT_TRUE(shell->start(std::move(spec), handle_run_event));
  }
};

TEST_P(ExitGate, AConnectQueuedBehindTheStopRunsOnlyWhenTheExitIsCancelled) {
  const Case& c = GetParam();
  if (c.connected) {
    connect_to(testing::kNode1);
  } else {
    sign_in(testing::signed_in_session());
    with_state([](Runtime& r) { r.status = status::kRouting; });
  }
  const std::size_t starts_before = core_starts(runtime_dir());
  const std::optional<int> core = core_pid();
  // Past the strict check, which would wait for the state lock before the gate.
  setup.exit_approval->approved.store(true);

  std::future<bool> exited;
  std::future<fake::CallOutcome> queued;
  {
    // The stop waits here for the state lock, holding the gate.
    StateLock::Guard held = state->lock();
    exited = shell->raise_exit_request(std::nullopt);
    ASSERT_TRUE(fakes::eventually([&] { return !setup.lifecycle_gate->try_lock(); }));
    queued = page_call(app, "connect");
  }

  ASSERT_EQ(exited.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(exited.get(), c.exit_goes_ahead);
  ASSERT_EQ(queued.wait_for(30s), std::future_status::ready);
  const fake::CallOutcome answer = queued.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, c.queued_answer);

  EXPECT_FALSE(core_running());
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_EQ(core_starts(runtime_dir()), starts_before);
  if (core) {
    EXPECT_TRUE(fakes::process_gone(*core));
  }
  // Shut for good after the exit; free again after the cancelled one.
  EXPECT_EQ(try_lifecycle(*setup.lifecycle_gate).has_value(), !c.exit_goes_ahead);
}

INSTANTIATE_TEST_SUITE_P(QueuedConnect, ExitGate, ::testing::ValuesIn(kCases), testing::CaseName{});

}  // namespace
}  // namespace kiv
