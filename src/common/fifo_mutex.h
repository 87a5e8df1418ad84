#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kiv {

// A mutex that lets its waiters in in the order they asked (a ticket lock):
// operations queued behind one another run in the order they were called.
// A try succeeds only when nobody holds it and nobody waits for it.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock hold(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }

  bool try_lock() {
    std::lock_guard hold(mutex_);
    if (serving_ != next_ticket_)
      return false;
    ++next_ticket_;
    return true;
  }

  // How many wait for it now.
  std::uint64_t waiting() const {
    std::lock_guard hold(mutex_);
    return next_ticket_ - serving_ - (next_ticket_ > serving_ ? 1 : 0);
  }

  void unlock() {
    {
      std::lock_guard hold(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace kiv
