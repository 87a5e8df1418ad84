/*
 * Tests what a state request does besides taking a snapshot: it notices a core that has exited and
 * retries a saved session that could not be loaded. The fixture keeps the state lock and the
 * lifecycle gate at hand, so that tests can hold or poison either one. The gate decides whether
 * the core is polled at all, while the state lock is needed for any answer. A last test sets the
 * clock by hand to find the moment a delay figure expires.
 */
#include "lifecycle/get_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include "core/core_fixture.h"
#include "fakes/shell/fake_shell.h"
#include "platform/core_process.h"
#include "platform/linux/key_file_protector.h"
#include "service/saved_account.h"
#include "service/service_texts.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class GetState : public testing::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Runtime runtime;
    runtime.data_dir = data_dir_;
    const auto setup = testing::set_up_handle(app_, std::move(runtime));
    state_ = setup.state;
    gate_ = setup.lifecycle_gate;
    ASSERT_TRUE(shell_->platform().manage<platform::DataProtector>(protector_));
  }

  void TearDown() override {
    // The guard from lock() lasts only to the end of this statement, so the core ends on the next
    // one with the lock released, as ending it waits.
    std::unique_ptr<CoreProcess> core = std::move(state_->lock()->core);
    core.reset();
    CoreFixture::TearDown();
  }

  // A connected core that exits at once, as the connect routine leaves it.
  void connect_exiting_core(const std::string& mode) {
    auto core = spawn({{"run", {{"exit_code", 0}}}});
    ASSERT_TRUE(core) << core.error();
    auto guard = state_->lock();
    guard->core = std::make_unique<CoreProcess>(std::move(*core));
    guard->controller_port = port_;
    guard->controller_secret = secret_;
    guard->status = "connected";
    guard->settings.mode = mode;
    // Stays valid after the unlock: the process object lives on the heap and nothing here replaces
    // it. Waiting for the exit, outside the lock, makes sure that the next poll finds the core
    // ended.
    CoreProcess& running = *guard->core;
    guard.unlock();
    ASSERT_TRUE(fakes::eventually([&] { return has_exited(running); }));
  }

  // Protects the bytes with the fixture's own key, so a load gets through the protection and fails
  // only at parsing.
  void write_session_bytes(std::string_view plain) {
    auto blob = protector_->protect_data(plain);
    ASSERT_TRUE(blob) << blob.error();
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(data_dir_ / "session.bin", std::ios::binary) << *blob;
  }

  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create();
  shell::AppHandle app_ = shell_->handle();
  std::shared_ptr<StateLock> state_;
  std::shared_ptr<LifecycleGate> gate_;
  std::shared_ptr<platform::KeyFileProtector> protector_ =
      std::make_shared<platform::KeyFileProtector>(scratch_.path() / "keys");
};

TEST_F(GetState, WhileAnOperationHoldsTheGateItAnswersAtOnceWithoutThePoll) {
  connect_exiting_core("strict");
  {
    // This thread keeps the gate until the block ends, and the request below is waited for inside
    // it. A get_state that waited for the gate would hang here.
    auto held = wait_for_lifecycle(*gate_);
    ASSERT_TRUE(held);
    // From another worker, as a page poll arrives during an operation.
    auto during = std::async(std::launch::async, [this] { return get_state_blocking(app_); }).get();
    ASSERT_TRUE(during) << during.error();
    // The core has already exited, so "connected" shows that the poll was skipped.
    EXPECT_EQ(during->status, "connected");
    EXPECT_NE(state_->lock()->core, nullptr);
  }
  EXPECT_TRUE(shell_->events().empty());

  // The next request with the gate free notices the exit.
  auto after = get_state_blocking(app_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->status, "error");
  // Exit code 0 is an error too: a connected core that ends by itself has lost the connection.
  EXPECT_EQ(after->error, "VPN Core 已退出（exit code: 0），请重连");
  EXPECT_EQ(state_->lock()->core, nullptr);
  // The core ran in strict mode, so its end is announced by this event. The new status travels in
  // the answer, with no "runtime-updated".
  const auto ended = shell_->events_named("strict-protection-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].payload, "null");
  EXPECT_TRUE(shell_->events_named("runtime-updated").empty());
}

TEST_F(GetState, APoisonedGateSkipsThePollAndAPoisonedStateLockFails) {
  connect_exiting_core("rule");
  // Throwing with the guard held poisons the gate.
  try {
    auto held = gate_->lock();
    throw std::runtime_error("operation failed badly");
  } catch (const std::runtime_error&) {
  }
  auto skipped = get_state_blocking(app_);
  ASSERT_TRUE(skipped) << skipped.error();
  // A poisoned gate counts like a busy one: the request still answers, but with the status from
  // before the exit.
  EXPECT_EQ(skipped->status, "connected");

  // Taken out and ended while the state lock still works; the next step poisons it.
  std::unique_ptr<CoreProcess> core = std::move(state_->lock()->core);
  core.reset();
  try {
    auto runtime = state_->lock();
    throw std::runtime_error("state write failed badly");
  } catch (const std::runtime_error&) {
  }
  auto failed = get_state_blocking(app_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "state lock failed");
}

// While session.bin cannot be loaded every request fails with why; the first
// one after the cause is gone installs what it finds and never reads again.
TEST_F(GetState, AFailedSessionLoadIsRetriedUntilItSucceedsOnce) {
  // The retry hangs on session_load_error: while it holds a text, a request reads session.bin
  // again. The file alone would not be looked at, as the end of this test shows.
  write_session_bytes("not a session");
  state_->lock()->session_load_error = "已保存的账号资料无法解析；原文件已保留";

  // The second round shows that a failed retry leaves the error in place, so the next request
  // tries again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = get_state_blocking(app_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), texts::kSessionUnparsable);
    EXPECT_EQ(state_->lock()->session_load_error, texts::kSessionUnparsable);
  }

  // No file counts as a load that succeeded without an account: the error is cleared and
  // `activated` is false.
  fs::remove(data_dir_ / "session.bin");
  auto loaded = get_state_blocking(app_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->activated);
  EXPECT_EQ(state_->lock()->session_load_error, "");

  // Never read again: a broken file now goes unnoticed.
  write_session_bytes("not a session");
  EXPECT_TRUE(get_state_blocking(app_));
}

TEST_F(GetState, ASessionFoundOnRetryIsInstalledWithItsNodeRememberedInMemory) {
  Session saved;
  saved.account.display_name = "小明";
  saved.account_session = AccountSession{.token = "t", .expires_at = ""};
  saved.migration.claimed = true;
  saved.connection.node_id = "hk-1";
  saved.connection.config_version = 3;
  saved.connection.server = "hk.example:443";
  saved.connection.tls.sni = "hk.example";
  ASSERT_TRUE(save_session(*protector_, data_dir_, saved));
  // The file is good this time; the text stands for an earlier load that failed.
  state_->lock()->session_load_error = "暂时无法解锁已保存的账号，请重试";

  auto snapshot = get_state_blocking(app_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->activated);
  EXPECT_EQ(snapshot->account, "小明");
  // Nothing selected a node here: the selection comes from the connection of the loaded session,
  // whose version 3 is also noted among the known nodes.
  EXPECT_EQ(snapshot->selected_node_id, "hk-1");

  // Held to the end of the test body. TearDown locks the state again only after this guard is
  // gone.
  auto runtime = state_->lock();
  EXPECT_EQ(runtime->login_session, saved);
  EXPECT_EQ(runtime->settings.selected_node_id, "hk-1");
  ASSERT_TRUE(runtime->settings.known_node_configs.contains("hk-1"));
  EXPECT_EQ(runtime->settings.known_node_configs.at("hk-1").config_version, 3u);
  // In memory only.
  EXPECT_FALSE(fs::exists(data_dir_ / "settings.json"));
}

// Released at the end of the block, since get_state takes the state lock itself.
TEST_F(GetState, TheSnapshotReadsTheClockItIsGiven) {
  {
    auto runtime = state_->lock();
    runtime->status = "connected";
    runtime->rtt_ms = 20;
    runtime->rtt_sampled_at = Runtime::Clock::time_point(std::chrono::hours(100));
  }
  // Makes a clock that stands a given time after the sample at hour 100, so the test needs no
  // sleeping.
  const auto at = [](std::chrono::milliseconds after) {
    return [after] {
      return SnapshotClock{.monotonic = Runtime::Clock::time_point(std::chrono::hours(100)) + after,
                           .unix_seconds = 0};
    };
  };
  // At 5900 ms the figure of 20 is still shown; at exactly 6000 ms it is gone, so the limit itself
  // already counts as too old.
  EXPECT_EQ(get_state_blocking(app_, at(std::chrono::milliseconds(5900)))->rtt_ms, 20u);
  EXPECT_EQ(get_state_blocking(app_, at(std::chrono::milliseconds(6000)))->rtt_ms, std::nullopt);
}

}  // namespace
}  // namespace kiv
