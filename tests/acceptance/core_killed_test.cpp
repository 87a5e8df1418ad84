// The core killed from outside while connected, in each mode, through the
// real command table: the window's next polls show the error, strict mode
// tells the page its protection ended, and nothing of the core is left but
// its owner-only error log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatch.h"
#include "fakes/core/fake_core.h"
#include "lifecycle/connection_world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ConnectionWorld;
using testing::kNode1;
using ::testing::StartsWith;

// The world answering the page's commands through the real command table.
class CommandTable : public ConnectionWorld {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }

  json call(const std::string& command) {
    auto answer = shell->call(command);
    if (answer.wait_for(30s) != std::future_status::ready)
      return "no answer";
    const fake::CallOutcome outcome = answer.get();
    return outcome.ok ? json::parse(outcome.text) : json(outcome.text);
  }
};

class CoreKilled : public CommandTable, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoreKilled, ThePageSeesTheErrorAndNothingOfTheCoreIsLeft) {
  const std::string mode = GetParam();
  sign_in(testing::signed_in_session(kNode1), "n1");
  with_state([&](Runtime& r) { r.settings.mode = mode; });
  answer_refresh({}, kNode1);
  ASSERT_EQ(call("connect")["status"], "connected");
  const auto pid = core_pid();
  ASSERT_TRUE(pid);
  shell->clear_events();

  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  json snapshot;
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end;) {
    snapshot = call("get_state");
    if (snapshot["status"] != "connected")
      break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(snapshot["status"], "error");
  EXPECT_THAT(snapshot["error"].get<std::string>(), StartsWith("VPN Core 已退出（"));
  EXPECT_EQ(snapshot["mode"], mode);
  EXPECT_EQ(shell->events_named("strict-protection-ended").size(), mode == "strict" ? 1u : 0u);
  EXPECT_TRUE(shell->events_named("runtime-updated").empty());

  EXPECT_FALSE(core_running());
  EXPECT_TRUE(fakes::process_gone(*pid));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_EQ(std::filesystem::status(runtime_dir() / "core-last-error.log").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The next connect works.
  answer_refresh({}, kNode1);
  EXPECT_EQ(call("connect")["status"], "connected");
}

INSTANTIATE_TEST_SUITE_P(EachMode, CoreKilled, ::testing::Values("rule", "global", "strict"));

// A process the core or its check left in a session of its own, holding the
// core's output: no command waits on it, and it does not outlive the core.
class CoreLeftovers : public CommandTable {
 protected:
  void connect_leaving_a_stray() {
    behave({{"run", {{"stray", true}}}});
    sign_in(testing::signed_in_session(kNode1), "n1");
    answer_refresh({}, kNode1);
    ASSERT_EQ(call("connect")["status"], "connected");
    stray = fakes::fake_core_stray_pid(runtime_dir(), "run");
    ASSERT_TRUE(stray);
    pid = core_pid();
    ASSERT_TRUE(pid);
  }

  // A command that did not answer waits on the stray: ending it lets the
  // test end.
  json call_or_release(const std::string& command) {
    json answer = call(command);
    if (answer == "no answer")
      ::kill(*stray, SIGKILL);
    return answer;
  }

  void nothing_of_the_core_left() {
    EXPECT_FALSE(core_running());
    EXPECT_TRUE(fakes::process_gone(*pid));
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*stray); }));
    EXPECT_FALSE(std::filesystem::exists(config_path()));
  }

  void TearDown() override {
    if (stray)
      ::kill(*stray, SIGKILL);  // in case it did not end
    CommandTable::TearDown();
  }

  std::optional<int> stray;
  std::optional<int> pid;
};

TEST_F(CoreLeftovers, ADisconnectAnswersAndEndsWhatTheCoreLeft) {
  connect_leaving_a_stray();
  const json answer = call_or_release("disconnect");
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["status"], "stopped");
  nothing_of_the_core_left();
}

TEST_F(CoreLeftovers, AKilledCoreIsNoticedByTheNextPoll) {
  connect_leaving_a_stray();
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  json snapshot;
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end;) {
    snapshot = call_or_release("get_state");
    if (snapshot == "no answer" || snapshot["status"] != "connected")
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(snapshot.is_object()) << snapshot;
  EXPECT_EQ(snapshot["status"], "error");
  EXPECT_THAT(snapshot["error"].get<std::string>(),
              StartsWith("VPN Core 已退出（exit code: 137）"));
  nothing_of_the_core_left();
}

TEST_F(CoreLeftovers, ACheckLeavingAProcessStillConnects) {
  behave({{"check", {{"stray", true}}}});
  sign_in(testing::signed_in_session(kNode1), "n1");
  answer_refresh({}, kNode1);
  const json answer = call("connect");
  stray = fakes::fake_core_stray_pid(runtime_dir(), "check");
  ASSERT_TRUE(stray);
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["status"], "connected");
  EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*stray); }));
}

}  // namespace
}  // namespace kiv
