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

}  // namespace
}  // namespace kiv
