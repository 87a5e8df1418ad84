// Sign-in, account refresh and sign-out wait on the account service, or on
// the lifecycle gate behind a call that does: the real command table on the
// fake shell, with the service holding its answer until the test lets it go.
// Meanwhile the window's loop goes on answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "lifecycle/connection_world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::AccountServiceFake;
using testing::ConnectionWorld;

struct Call {
  std::string command;
  std::string args = "{}";
};

struct Case {
  std::string name;
  bool signed_in;
  // The request the service holds, and the call that makes it.
  std::string held_method, held_path;
  Call first;
  // A call that waits on the gate behind the first; none: the first is watched.
  std::optional<Call> behind;
  // The watched call's account once it is answered ("" when signed out).
  std::string account;

  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const Case kCases[] = {
    {"sign-in", false, "POST", AccountServiceFake::kLoginPath,
     Call{"login_account", R"({"identity":"ada#0001","password":"pw"})"}, std::nullopt, "Ada"},
    {"refresh", true, "GET", AccountServiceFake::kProfilePath, Call{"refresh_account"},
     std::nullopt, "Ada"},
    {"sign-out behind a refresh", true, "GET", AccountServiceFake::kProfilePath,
     Call{"refresh_account"}, Call{"logout"}, ""},
};

class SlowService : public ConnectionWorld, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }
};

TEST_P(SlowService, TheWindowAnswersWhileTheCallWaits) {
  const Case& c = GetParam();
  if (c.signed_in)
    sign_in(testing::signed_in_session());
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service.script_always(c.held_method, c.held_path, [&](const fakes::LoggedRequest&) {
    arrived.set_value();
    // Bounded, so that a test that fails still ends.
    released.wait_for(60s);
    return fakes::Reply::json(200, testing::profile_body({}));
  });

  auto first = shell->call(c.first.command, c.first.args);
  ASSERT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready);
  auto watched = c.behind ? shell->call(c.behind->command, c.behind->args) : std::move(first);
  auto state = shell->call("get_state");
  const bool state_answered = state.wait_for(30s) == std::future_status::ready;
  const bool watched_waiting = watched.wait_for(0s) != std::future_status::ready;
  release.set_value();

  EXPECT_TRUE(state_answered);
  EXPECT_TRUE(watched_waiting) << "get_state was answered only after " << c.name;
  if (state_answered) {
    EXPECT_TRUE(state.get().ok);
  }
  ASSERT_EQ(watched.wait_for(30s), std::future_status::ready);
  const fake::CallOutcome answer = watched.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto account = nlohmann::json::parse(answer.text)["account"];
  EXPECT_EQ(account.is_string() ? account.get<std::string>() : "", c.account);
  if (c.behind) {
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(first.get().ok);
  }
}

INSTANTIATE_TEST_SUITE_P(AccountCommands, SlowService, ::testing::ValuesIn(kCases),
                         testing::CaseName{});

}  // namespace
}  // namespace kiv
