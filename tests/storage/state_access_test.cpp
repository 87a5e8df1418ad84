/*
 * Checks the helpers that reach the shared state through an app handle: set_status,
 * under_lifecycle_gate, snapshot_now and with_app_state, along with the plain word test
 * is_transitional_status. The tests register a StateLock, and in some cases a LifecycleGate, on
 * the handle of a fake shell, and the helpers find them there. Locks are poisoned by throwing
 * while they are held, to see what each helper then answers. The last test uses a shell of its own
 * that looks at the state lock from inside emit.
 */
#include "storage/state_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "fakes/shell/fake_shell.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"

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

// Serves both StateLock and LifecycleGate. The exception destroys the guard on its way out, which
// marks the lock, and the catch runs after that, so the lock comes back free but poisoned.
template <class Lock>
void poison(Lock& lock) {
  try {
    auto guard = lock.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
}

class SetStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime rt;
    // Starting with an error and its text lets one test see them replaced and another see them
    // kept.
    rt.status = "error";
    rt.error = "内核已退出";
    state_ = testing::set_up_handle(app_, std::move(rt)).state;
  }

  std::vector<std::string> status_payloads() const {
    std::vector<std::string> payloads;
    for (const auto& e : shell_->events_named("runtime-updated")) {
      // The payload is the status as a JSON string, so the expected values carry their own quotes.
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
    // Puts an error back under an unchanged status: the second call must still clear it and emit
    // again, not return early because the status is the same.
    rt->error = "again";
  }
  set_status(app_, "tunneling");
  EXPECT_EQ(state_->lock()->error, "");
  EXPECT_EQ(status_payloads(), (std::vector<std::string>{"\"tunneling\"", "\"tunneling\""}));
}

TEST_F(SetStatusTest, APoisonedLockChangesNothingButTheEventStillGoes) {
  poison(*state_);
  set_status(app_, "routing");
  // A plain lock() still hands out a poisoned lock, which is what lets the test read the old
  // values.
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

// The helpers every operation starts with: a missing or poisoned gate runs
// nothing, a missing or poisoned state answers its text to the body's caller.
TEST(StateHelpers, AnswerTheLockTextsAndRunTheBodyOnlyUnderTheGate) {
  enum class Held { missing, poisoned, usable };
  const struct Case {
    const char* name;
    Held gate;
    Held state;
    bool body_runs;
    std::optional<std::string_view> failure;
  } cases[] = {
      {.name = "both usable",
       .gate = Held::usable,
       .state = Held::usable,
       .body_runs = true,
       .failure = std::nullopt},
      {.name = "no gate",
       .gate = Held::missing,
       .state = Held::usable,
       .body_runs = false,
       .failure = kLifecycleLockFailedText},
      {.name = "poisoned gate",
       .gate = Held::poisoned,
       .state = Held::usable,
       .body_runs = false,
       .failure = kLifecycleLockFailedText},
      {.name = "no state",
       .gate = Held::usable,
       .state = Held::missing,
       .body_runs = true,
       .failure = kStateLockFailedText},
      {.name = "poisoned state",
       .gate = Held::usable,
       .state = Held::poisoned,
       .body_runs = true,
       .failure = kStateLockFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new shell, so a lock registered or poisoned for one row cannot reach the
    // next.
    auto shell = fake::FakeShell::create();
    shell::AppHandle app = shell->handle();
    if (c.gate != Held::missing) {
      auto gate = std::make_shared<LifecycleGate>();
      if (c.gate == Held::poisoned)
        poison(*gate);
      ASSERT_TRUE(app.manage(gate));
    }
    if (c.state != Held::missing) {
      Runtime rt;
      rt.status = std::string(status::kTunneling);
      auto state = std::make_shared<StateLock>(std::move(rt));
      if (c.state == Held::poisoned)
        poison(*state);
      ASSERT_TRUE(app.manage(state));
    }

    bool ran = false;
    // The two failures arise in different places. A bad gate is answered before the body starts,
    // while a bad state is met by snapshot_now inside it, so in the "no state" row the body has
    // run and the answer is still an error.
    auto answer = under_lifecycle_gate(app, [&] {
      ran = true;
      return snapshot_now(app);
    });
    EXPECT_EQ(ran, c.body_runs);
    if (c.failure) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.failure);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->status, status::kTunneling);
    }

    // Cleared because the gated call above may have set it. with_app_state depends on the state
    // alone: in the "poisoned gate" row its body still runs.
    ran = false;
    Status touched = with_app_state(app, [&](Runtime&) -> Status {
      ran = true;
      return {};
    });
    EXPECT_EQ(ran, c.state == Held::usable);
    EXPECT_EQ(touched.has_value(), c.state == Held::usable);
  }
}

// Records, at each emit, whether the state lock was free at that moment.
class ProbeShell final : public shell::Shell {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Status emit(std::string_view, std::string) override {
    auto state = registry().get<StateLock>();
    // A try answers at once, where a plain lock could wait for good on a lock its own caller
    // holds. It also answers nothing for a poisoned lock, so true means both free and unpoisoned.
    // The guard is a temporary and is released at the end of this statement.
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
  (void)testing::set_up_handle(app);
  set_status(app, "reconnecting");
  // The single entry also shows that one call emits once.
  EXPECT_EQ(probe->lock_was_free, std::vector<bool>{true});
}

}  // namespace
}  // namespace kiv
