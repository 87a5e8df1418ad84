// The page gets the answers of the lifecycle commands in the order their
// bodies ran under the gate, also when the first answer's delivery is slow,
// as on a worker pre-empted between its body and the hand-over: a sign-out
// queued behind an account refresh must not answer first, or the page keeps
// the refresh's account after signing out. The real command table on the
// fake shell, with the service holding the profile answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "lifecycle/connection_world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::AccountServiceFake;
using testing::ConnectionWorld;

// How long the first answer's delivery waits for another answer to overtake it.
constexpr auto kSlowDelivery = 500ms;

// The answers as the page receives them.
struct PageLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> answers;  // "<command> account=<name>", or "<command> failed: <text>"

  void add(std::string entry) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(entry));
    changed.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return answers.size() >= count; });
  }
  void wait_for_another(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    const std::size_t seen = answers.size();
    changed.wait_for(lock, limit, [&] { return answers.size() > seen; });
  }
};

std::string account_of(const std::string& snapshot_json) {
  return "account=" + nlohmann::json::parse(snapshot_json)["account"].get<std::string>();
}

class AnswerOrder : public ConnectionWorld {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
    // Each profile request waits until the test lets that many go.
    service.script_always("GET", AccountServiceFake::kProfilePath, [this](const auto&) {
      std::unique_lock lock(held_mutex_);
      const int mine = ++profiles_arrived_;
      held_changed_.notify_all();
      held_changed_.wait_for(lock, 60s, [&] { return profiles_released_ >= mine; });
      return fakes::Reply::json(200, testing::profile_body({}));
    });
  }

  // Calls `command` as the page does; a slow call delivers its answer only
  // once another answer has reached the page, or after kSlowDelivery.
  void call(std::string command, bool slow) {
    shell::Responder responder([log = log_, command, slow](bool ok, std::string text) {
      if (slow)
        log->wait_for_another(kSlowDelivery);
      log->add(command + (ok ? " " + account_of(text) : " failed: " + text));
    });
    shell
        ->run_on_main([&] {
          dispatch_command(app, shell::PageCall{.command = std::move(command),
                                                .args_json = "{}",
                                                .responder = std::move(responder)});
        })
        .get();
  }

  bool wait_for_profile_request(int count) {
    std::unique_lock lock(held_mutex_);
    return held_changed_.wait_for(lock, 30s, [&] { return profiles_arrived_ >= count; });
  }
  void release_profile_request() {
    std::lock_guard lock(held_mutex_);
    ++profiles_released_;
    held_changed_.notify_all();
  }

  std::shared_ptr<PageLog> log_ = std::make_shared<PageLog>();
  std::mutex held_mutex_;
  std::condition_variable held_changed_;
  int profiles_arrived_ = 0;
  int profiles_released_ = 0;
};

TEST_F(AnswerOrder, ASignOutQueuedBehindARefreshAnswersAfterIt) {
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      std::lock_guard lock(log_->mutex);
      log_->answers.clear();
    }
    sign_in(testing::signed_in_session());
    call("refresh_account", /*slow=*/true);
    ASSERT_TRUE(wait_for_profile_request(round));
    call("logout", /*slow=*/false);
    release_profile_request();

    ASSERT_TRUE(log_->wait_for(2, 30s));
    std::lock_guard lock(log_->mutex);
    ASSERT_EQ(log_->answers,
              (std::vector<std::string>{"refresh_account account=Ada", "logout account="}));
  }
}

// Thirty lifecycle calls sent at once from a fresh start, as a page does that
// taps faster than the service answers: the worker pool starts a thread for
// most of them, and the system runs those threads in any order. The page
// must still be answered in the order it called, and the node chosen last
// must be the one that stands.
class ColdBurst : public ConnectionWorld {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
    service.script_always("GET", fakes::AccountServiceFake::kProfilePath, [](const auto&) {
      return fakes::Reply::json(200, testing::profile_body({}));
    });
    service.script_always(
        "POST", fakes::AccountServiceFake::kNodeConfigPath, [](const fakes::LoggedRequest& r) {
          const bool second = nlohmann::json::parse(r.body)["node_id"] == testing::kNode2.node_id;
          return fakes::Reply::json(
              200, testing::node_config_body(second ? testing::kNode2 : testing::kNode1));
        });
  }
};

struct BurstCall {
  std::string command;
  std::string args_json;
};

// Node choices alternate, with a mode switch and an account refresh after
// each; the last choice is the second node.
std::vector<BurstCall> burst_calls() {
  std::vector<BurstCall> calls;
  for (int i = 0; i < 10; ++i) {
    const std::string& node = i % 2 == 0 ? testing::kNode1.node_id : testing::kNode2.node_id;
    calls.push_back({"select_node", R"({"nodeId":")" + node + R"("})"});
    calls.push_back({"set_mode", i % 2 == 0 ? R"({"mode":"global"})" : R"({"mode":"rule"})"});
    calls.push_back({"refresh_account", "{}"});
  }
  return calls;
}

TEST_F(ColdBurst, TheLastNodeChosenStandsAndTheAnswersComeInCallOrder) {
  sign_in(testing::signed_in_session(), testing::kNode1.node_id);
  const std::vector<BurstCall> calls = burst_calls();
  auto log = std::make_shared<PageLog>();
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < calls.size(); ++i)
    expected.push_back(std::to_string(i) + " " + calls[i].command);

  // One turn of the main loop dispatches them all, as when the page's
  // messages arrive together.
  shell
      ->run_on_main([&] {
        for (std::size_t i = 0; i < calls.size(); ++i) {
          shell::Responder responder([log, entry = expected[i]](bool ok, std::string text) {
            log->add(ok ? entry : entry + " failed: " + text);
          });
          dispatch_command(app, shell::PageCall{.command = calls[i].command,
                                                .args_json = calls[i].args_json,
                                                .responder = std::move(responder)});
        }
      })
      .get();

  ASSERT_TRUE(log->wait_for(calls.size(), 120s));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->answers, expected);
  }
  with_state([](Runtime& r) {
    EXPECT_EQ(r.settings.selected_node_id, testing::kNode2.node_id);
    ASSERT_TRUE(r.login_session);
    EXPECT_EQ(r.login_session->connection.node_id, testing::kNode2.node_id);
  });
  const auto stored = settings_file();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->selected_node_id, testing::kNode2.node_id);
  EXPECT_EQ(stored->mode, "rule");
}

}  // namespace
}  // namespace kiv
