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

namespace kiv {
namespace {

// Tickets drawn on one thread, where the requests arrive, are served in the
// order they were drawn, whatever order their waiters start in; a ticket
// given up passes its turn on, as it comes or before.
TEST(FifoMutex, TicketsAreServedInTheOrderDrawnAndAGivenUpOneIsPassedOver) {
  FifoMutex mutex;
  std::vector<FifoMutex::Ticket> tickets;
  for (int i = 0; i < 6; ++i)
    tickets.push_back(mutex.draw());
  EXPECT_FALSE(mutex.try_lock());
  mutex.give_up(tickets[2]);  // before its turn
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i : {5, 3, 1}) {
    waiters.emplace_back([&, i] {
      mutex.wait_for_turn(tickets[i]);
      {
        std::lock_guard hold(order_mutex);
        order.push_back(i);
      }
      mutex.unlock();
    });
  }
  mutex.give_up(tickets[0]);  // at its turn
  mutex.give_up(tickets[4]);
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace kiv
