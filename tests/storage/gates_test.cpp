/*
 * Checks how the lifecycle gate answers those who wait for it and those who only try, in three
 * states: poisoned by an exception, shut for an exit, and held by a running operation. Each test
 * has a gate of its own, since neither poisoning nor shutting is undone here.
 */
#include "storage/state_access.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace kiv {
namespace {

// Unwinding destroys the guard before the handler runs, so the gate comes back released but
// poisoned.
void fail_while_holding(LifecycleGate& gate) {
  try {
    auto held = gate.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
}

TEST(LifecycleGate, APoisonedGateFailsWaitersAndLooksBusyToATry) {
  LifecycleGate gate;
  ASSERT_TRUE(wait_for_lifecycle(gate).has_value());
  ASSERT_TRUE(gate.try_lock().has_value());

  fail_while_holding(gate);
  Result<LifecycleGate::Guard> waited = wait_for_lifecycle(gate);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "lifecycle lock failed");
  EXPECT_FALSE(gate.try_lock().has_value());
  // The exit handler tells a poisoned gate from a free one.
  EXPECT_TRUE(gate.lock().poisoned());
}

TEST(LifecycleGate, AGateShutForAnExitFailsWaitersAndLooksBusyToATry) {
  LifecycleGate gate;
  ASSERT_TRUE(try_lifecycle(gate).has_value());
  // The guard is a temporary, gone at the end of this statement: the refusals below come from the
  // flag alone.
  gate.lock()->shut_for_exit = true;

  Result<LifecycleGate::Guard> waited = wait_for_lifecycle(gate);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "lifecycle lock failed");
  EXPECT_FALSE(try_lifecycle(gate).has_value());
  // Each refusal releases the gate at once: no taker stays queued behind another.
  EXPECT_TRUE(gate.try_lock().has_value());
}

TEST(LifecycleGate, ATryWhileAnOperationRunsIsBusyAndAWaiterGetsItAfterwards) {
  LifecycleGate gate;
  std::promise<void> taken;
  std::promise<void> finish;
  std::thread operation([&] {
    auto held = gate.lock();
    taken.set_value();
    finish.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_FALSE(gate.try_lock().has_value());

  // Whether the waiter reaches the gate before or after the release, it must get it.
  auto waiter =
      std::async(std::launch::async, [&] { return wait_for_lifecycle(gate).has_value(); });
  finish.set_value();
  operation.join();
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace kiv
