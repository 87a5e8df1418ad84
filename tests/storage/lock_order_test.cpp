#include <gtest/gtest.h>

#include "common/poisonable_mutex.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

// Debug builds stop with a message where a release build would hang.
class LockOrderDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lock_debug::kChecks) {
      GTEST_SKIP() << "lock checks are off in this build";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  ProfileRefreshGate refresh_;
  LifecycleGate lifecycle_;
  StateLock state_;
};

TEST_F(LockOrderDeathTest, RelockingOnTheHoldingThreadStops) {
  EXPECT_DEATH(
      {
        auto held = state_.lock();
        auto again = state_.lock();
      },
      "re-lock on the thread that holds it \\(state lock\\)");
  EXPECT_DEATH(
      {
        auto held = lifecycle_.lock();
        auto again = lifecycle_.try_lock();
      },
      "re-lock on the thread that holds it \\(lifecycle gate\\)");
}

TEST_F(LockOrderDeathTest, WaitingAgainstTheOrderStops) {
  EXPECT_DEATH(
      {
        auto held = state_.lock();
        auto gate = lifecycle_.lock();
      },
      "wait against the lock order \\(lifecycle gate\\)");
  EXPECT_DEATH(
      {
        auto held = lifecycle_.lock();
        auto gate = refresh_.lock();
      },
      "wait against the lock order \\(profile refresh gate\\)");
}

TEST_F(LockOrderDeathTest, TheOrderItselfAndTriesAreAllowed) {
  {
    auto refresh = refresh_.lock();
    auto lifecycle = lifecycle_.lock();
    auto state = state_.lock();
    EXPECT_TRUE(lock_debug::this_thread_holds(LockRank::state));
  }
  EXPECT_FALSE(lock_debug::this_thread_holds(LockRank::state));
  // The state request tries the gate only after releasing the state lock, but
  // a try cannot hang, so it is not held to the order.
  auto state = state_.lock();
  EXPECT_TRUE(lifecycle_.try_lock().has_value());
  state.unlock();
  // Released out of order: what is left is still tracked right.
  auto lifecycle = lifecycle_.lock();
  auto s = state_.lock();
  lifecycle.unlock();
  EXPECT_TRUE(refresh_.try_lock().has_value());
  EXPECT_TRUE(lock_debug::this_thread_holds(LockRank::state));
  EXPECT_FALSE(lock_debug::this_thread_holds(LockRank::lifecycle_gate));
}

}  // namespace
}  // namespace kiv
