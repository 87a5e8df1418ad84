// How the dispatcher runs bodies: where, how often they are answered, and
// what a body that throws leaves behind. Probe bodies stand in for the real
// ones so each path can be watched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/dispatch_fixture.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// What the probe bodies saw, reached through the handle.
struct ProbeLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> on_main_thread;
  int waiting = 0;
};

std::shared_ptr<ProbeLog> probe_log(const shell::AppHandle& app) {
  return app.platform<ProbeLog>();
}

CommandAnswer where_am_i(const shell::AppHandle& app, const CommandArgs&, LifecycleCall&) {
  auto log = probe_log(app);
  std::lock_guard lock(log->mutex);
  log->on_main_thread.push_back(app.shell().on_main_thread());
  return std::string("\"ran\"");
}

// Holds the lifecycle gate, then fails by an exception.
CommandAnswer throws_holding_gate(const shell::AppHandle& app, const CommandArgs&, LifecycleCall&) {
  auto gate = wait_for_lifecycle(*app.try_state<LifecycleGate>());
  throw std::runtime_error("fault inside the body");
}

CommandAnswer throws_int(const shell::AppHandle&, const CommandArgs&, LifecycleCall&) {
  throw 7;
}

// Answers once `kTogether` bodies run at the same time.
constexpr int kTogether = 8;
CommandAnswer meets_the_others(const shell::AppHandle& app, const CommandArgs&, LifecycleCall&) {
  auto log = probe_log(app);
  std::unique_lock lock(log->mutex);
  ++log->waiting;
  log->changed.notify_all();
  const bool met = log->changed.wait_for(lock, 20s, [&] { return log->waiting >= kTogether; });
  return std::string(met ? "\"met\"" : "\"alone\"");
}

constexpr std::array kProbes{
    PageCommand{"sync_where", CommandKind::synchronous, where_am_i},
    PageCommand{"async_where", CommandKind::asynchronous, where_am_i},
    PageCommand{"async_throws", CommandKind::asynchronous, throws_holding_gate},
    PageCommand{"sync_throws", CommandKind::synchronous, throws_int},
    PageCommand{"async_meet", CommandKind::asynchronous, meets_the_others},
};

class DispatchPaths : public testing::DispatchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_->platform().manage(log_));
    DispatchTest::SetUp();
  }
  // The probes beside the real commands.
  std::function<void(shell::AppHandle, shell::PageCall)> on_command() override {
    std::vector<PageCommand> table(kProbes.begin(), kProbes.end());
    std::ranges::copy(page_commands(), std::back_inserter(table));
    return [table = std::move(table)](shell::AppHandle app, shell::PageCall call) {
      dispatch_from(table, std::move(app), std::move(call));
    };
  }

  std::shared_ptr<ProbeLog> log_ = std::make_shared<ProbeLog>();
};

TEST_F(DispatchPaths, SynchronousBodiesRunOnTheMainThreadAndAsynchronousOnesNever) {
  for (const char* command : {"sync_where", "async_where", "sync_where", "async_where"}) {
    const fake::CallOutcome got = call(command);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, "\"ran\"");
  }
  EXPECT_EQ(log_->on_main_thread, (std::vector<bool>{true, false, true, false}));
}

TEST_F(DispatchPaths, AThrowingBodyIsAnsweredWithTheFaultTextAndLeavesTheGatePoisoned) {
  const fake::CallOutcome got = call("async_throws");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, kCommandFaultText);
  EXPECT_TRUE(gate_->poisoned());
  const fake::CallOutcome later = call("connect");
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.text, "lifecycle lock failed");

  // The main thread lives on after a synchronous body threw.
  EXPECT_EQ(call("sync_throws").text, kCommandFaultText);
  EXPECT_EQ(call("sync_where").text, "\"ran\"");
}

TEST_F(DispatchPaths, AsynchronousBodiesRunAtTheSameTimeEachWithItsOwnAnswer) {
  std::vector<std::future<fake::CallOutcome>> answers;
  for (int i = 0; i < kTogether; ++i)
    answers.push_back(shell_->call("async_meet"));
  for (auto& answer : answers) {
    const fake::CallOutcome got = answer.get();
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.text, "\"met\"");
  }
}

}  // namespace
}  // namespace kiv
