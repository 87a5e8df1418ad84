#include "storage/state_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fakes/shell/fake_shell.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

TEST(IsTransitionalStatus, OnlyTheHalfWayWordsExactlyAsWritten) {
  const struct {
    std::string_view text;
    bool transitional;
  } cases[] = {
      {"authenticating", true}, {"tunneling", true},  {"routing", true},    {"reconnecting", true},
      {"connecting", true},     {"stopped", false},   {"connected", false}, {"error", false},
      {"Routing", false},       {"TUNNELING", false}, {"routing ", false},  {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_transitional_status(c.text), c.transitional) << '"' << c.text << '"';
  }
}

void poison(StateLock& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
}

class SetStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime rt;
    rt.status = "error";
    rt.error = "内核已退出";
    state_ = std::make_shared<StateLock>(std::move(rt));
    ASSERT_TRUE(app_.manage(state_));
  }

  std::vector<std::string> status_payloads() const {
    std::vector<std::string> payloads;
    for (const auto& e : shell_->events_named("runtime-updated")) {
      payloads.push_back(e.payload);
    }
    return payloads;
  }

  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create();
  shell::AppHandle app_ = shell_->handle();
  std::shared_ptr<StateLock> state_;
};

TEST_F(SetStatusTest, SetsTheStatusEmptiesTheErrorAndEmits) {
  set_status(app_, "tunneling");
  {
    auto rt = state_->lock();
    EXPECT_EQ(rt->status, "tunneling");
    EXPECT_EQ(rt->error, "");
    rt->error = "again";
  }
  set_status(app_, "tunneling");
  EXPECT_EQ(state_->lock()->error, "");
  EXPECT_EQ(status_payloads(), (std::vector<std::string>{"\"tunneling\"", "\"tunneling\""}));
}

TEST_F(SetStatusTest, APoisonedLockChangesNothingButTheEventStillGoes) {
  poison(*state_);
  set_status(app_, "routing");
  auto rt = state_->lock();
  EXPECT_EQ(rt->status, "error");
  EXPECT_EQ(rt->error, "内核已退出");
  EXPECT_EQ(status_payloads(), std::vector<std::string>{"\"routing\""});
}

TEST_F(SetStatusTest, AFailedEmitIsIgnored) {
  shell_->set_emit_failure("no page");
  set_status(app_, "stopped");
  EXPECT_EQ(state_->lock()->status, "stopped");
  EXPECT_TRUE(shell_->events().empty());
}

// Records, at each emit, whether the state lock was free at that moment.
class ProbeShell final : public shell::Shell {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Status emit(std::string_view, std::string) override {
    auto state = registry().get<StateLock>();
    lock_was_free.push_back(state->try_lock().has_value());
    return {};
  }
  void request_exit(std::optional<int>) override {}
  Result<std::filesystem::path> app_data_dir() const override { return fail("none"); }
  Result<std::filesystem::path> resource_dir() const override { return fail("none"); }
  void spawn_blocking(std::function<void()>) override {}
  bool on_main_thread() const override { return false; }

  std::vector<bool> lock_was_free;
};

TEST(SetStatus, EmitsOnlyAfterReleasingTheStateLock) {
  auto probe = std::make_shared<ProbeShell>();
  shell::AppHandle app(probe);
  app.manage(std::make_shared<StateLock>());
  set_status(app, "reconnecting");
  EXPECT_EQ(probe->lock_was_free, std::vector<bool>{true});
}

}  // namespace
}  // namespace kiv
