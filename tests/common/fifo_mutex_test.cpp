#include "common/fifo_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;

bool wait_until_waiting(const FifoMutex& mutex, std::uint64_t count) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (mutex.waiting() < count) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    std::this_thread::yield();
  }
  return true;
}

// Each waiter asks only once the one before it waits.
TEST(FifoMutex, WaitersGetItInTheOrderTheyAsked) {
  constexpr int kWaiters = 8;
  FifoMutex mutex;
  std::vector<int> order;
  mutex.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard hold(mutex);
      order.push_back(i);
    });
    ASSERT_TRUE(wait_until_waiting(mutex, i + 1));
  }
  mutex.unlock();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace kiv
