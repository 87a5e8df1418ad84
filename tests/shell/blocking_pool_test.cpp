#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "shell/blocking_pool.h"

namespace kiv::shell {
namespace {

TEST(BlockingPool, EveryJobGetsAWorkerEvenWhileOthersBlock) {
  BlockingPool pool;
  constexpr int kJobs = 32;
  // All jobs must run at once: each waits until every job has started.
  std::latch all_started(kJobs);
  std::atomic<int> done = 0;
  for (int i = 0; i < kJobs; ++i) {
    pool.spawn([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  }
  all_started.wait();
  while (done < kJobs)
    std::this_thread::yield();
}

TEST(BlockingPool, IdleWorkersAreReusedAndAThrowingJobDoesNotStopThePool) {
  BlockingPool pool;
  std::promise<void> thrown;
  pool.spawn([&] {
    thrown.set_value();
    throw std::runtime_error("body failed");
  });
  thrown.get_future().wait();
  for (int round = 0; round < 3; ++round) {
    std::promise<std::thread::id> ran;
    pool.spawn([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(ran.get_future().get() != std::this_thread::get_id());
  }
}

// The fake shell waits this way before it goes, also from inside a job that
// drops the shell's last owner: waiting for itself would hang.
TEST(BlockingPool, WaitIdleWaitsForEveryJobButTheCallingOne) {
  BlockingPool pool;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slow_done = false;
  pool.spawn([&, released] {
    released.wait();
    slow_done = true;
  });
  std::promise<bool> inner_saw_slow_done;
  pool.spawn([&] {
    pool.wait_idle();
    inner_saw_slow_done.set_value(slow_done);
  });

  release.set_value();
  EXPECT_TRUE(inner_saw_slow_done.get_future().get());
  pool.wait_idle();
  EXPECT_GE(pool.thread_count(), 2u);
}

}  // namespace
}  // namespace kiv::shell
