#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kiv {

// A mutex that lets its takers in in the order they drew their tickets (a
// ticket lock). A ticket may be drawn on one thread, where a request
// arrives, and waited for later on another: requests then run in the order
// they arrived, not in the order their threads happen to start. A try
// succeeds only when nobody holds it and no ticket is out.
class FifoMutex {
 public:
  using Ticket = std::uint64_t;

  // A place in line, without waiting. Each ticket is waited for or given up once.
  Ticket draw() {
    std::lock_guard hold(mutex_);
    return draw_locked();
  }

  void wait_for_turn(Ticket ticket) {
    std::unique_lock hold(mutex_);
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }

  // A ticket that will not be waited for: its turn passes on at once. Its
  // entry was made when it was drawn, so nothing is allocated here.
  void give_up(Ticket ticket) noexcept {
    {
      std::lock_guard hold(mutex_);
      if (ticket != serving_) {
        given_up_[ticket - serving_] = true;
        return;
      }
      pass_turn();
    }
    turn_.notify_all();
  }

  void lock() { wait_for_turn(draw()); }

  bool try_lock() {
    std::lock_guard hold(mutex_);
    if (serving_ != next_ticket_)
      return false;
    draw_locked();
    return true;
  }

  // How many tickets are out besides the one whose turn it is.
  std::uint64_t waiting() const {
    std::lock_guard hold(mutex_);
    std::uint64_t out = 0;
    for (bool given_up : given_up_)
      out += given_up ? 0 : 1;
    return out > 0 ? out - 1 : 0;
  }

  void unlock() {
    {
      std::lock_guard hold(mutex_);
      pass_turn();
    }
    turn_.notify_all();
  }

 private:
  Ticket draw_locked() {
    given_up_.push_back(false);
    return next_ticket_++;
  }

  // To the next ticket that was not given up.
  void pass_turn() noexcept {
    do {
      given_up_.pop_front();
      ++serving_;
    } while (!given_up_.empty() && given_up_.front());
  }

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  Ticket next_ticket_ = 0;
  Ticket serving_ = 0;
  // One entry per ticket from serving_ on: whether it was given up.
  std::deque<bool> given_up_;
};

}  // namespace kiv
