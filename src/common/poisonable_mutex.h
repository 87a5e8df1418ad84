#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace kiv {

// The program's lock order: a lock may be waited for only while every lock
// the thread already holds ranks lower.
enum class LockRank : std::uint8_t { profile_refresh_gate = 1, lifecycle_gate = 2, state = 3 };

namespace lock_debug {

#ifdef NDEBUG
inline constexpr bool kChecks = false;
#else
inline constexpr bool kChecks = true;
#endif

struct Held {
  const void* lock;
  LockRank rank;
};

// Locks the current thread holds; a thread never holds more than a few.
struct HeldLocks {
  std::array<Held, 16> items{};
  std::size_t count = 0;
};

inline thread_local HeldLocks held;

inline const char* rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::profile_refresh_gate:
      return "profile refresh gate";
    case LockRank::lifecycle_gate:
      return "lifecycle gate";
    case LockRank::state:
      return "state lock";
  }
  return "lock";
}

[[noreturn]] inline void die(const char* what, LockRank rank) {
  std::fprintf(stderr, "fatal: %s (%s)\n", what, rank_name(rank));
  std::fflush(stderr);
  std::abort();
}

// A second take on the same thread would hang (waiting) or be undefined (trying).
inline void check_not_held(const void* lock, LockRank rank) {
  for (std::size_t i = 0; i < held.count; ++i) {
    if (held.items[i].lock == lock) {
      die("re-lock on the thread that holds it", rank);
    }
  }
}

inline void check_order(LockRank rank) {
  for (std::size_t i = 0; i < held.count; ++i) {
    if (held.items[i].rank >= rank) {
      die("wait against the lock order", rank);
    }
  }
}

inline void acquired(const void* lock, LockRank rank) {
  if (held.count == held.items.size()) {
    die("too many locks held by one thread", rank);
  }
  held.items[held.count++] = Held{lock, rank};
}

inline void released(const void* lock) {
  for (std::size_t i = held.count; i > 0; --i) {
    if (held.items[i - 1].lock == lock) {
      for (std::size_t j = i; j < held.count; ++j) {
        held.items[j - 1] = held.items[j];
      }
      --held.count;
      return;
    }
  }
}

// Debug builds only; always false otherwise.
inline bool this_thread_holds(LockRank rank) {
  for (std::size_t i = 0; i < held.count; ++i) {
    if (held.items[i].rank == rank) {
      return true;
    }
  }
  return false;
}

}  // namespace lock_debug

// A mutex around a value that turns unusable for good when a holder leaves
// its section by an exception ("poisoned"). Waiting takers still get the
// guard and can see the mark (a few callers act on a poisoned lock); a try
// on a poisoned lock answers like a busy one. An exception thrown and caught
// inside the section does not poison. `Mutex` decides who of several
// waiters goes first.
template <class T, LockRank Rank, class Mutex = std::mutex>
class PoisonableMutex {
 public:
  template <class... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Stays on the thread that took it.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          uncaught_(other.uncaught_),
          poisoned_(other.poisoned_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // The lock was already poisoned when this guard took it.
    bool poisoned() const { return poisoned_; }
    bool owns_lock() const { return owner_ != nullptr; }
    // Early release; a guard released this way cannot poison any more.
    void unlock() { release(); }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex& owner, bool poisoned)
        : owner_(&owner), uncaught_(std::uncaught_exceptions()), poisoned_(poisoned) {}

    void release() noexcept {
      if (owner_ == nullptr) {
        return;
      }
      // More exceptions in flight than at the take: this section is being unwound.
      if (std::uncaught_exceptions() > uncaught_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
      if constexpr (lock_debug::kChecks) {
        lock_debug::released(owner_);
      }
      std::exchange(owner_, nullptr)->mutex_.unlock();
    }

    PoisonableMutex* owner_;
    int uncaught_;
    bool poisoned_;
  };

  // A place in line drawn now, where a request arrives, and waited for
  // later, maybe on another thread: takers are let in in the order their
  // places were drawn (for a Mutex with tickets, such as FifoMutex). Dropped
  // unused, it gives its turn away.
  class Place {
   public:
    Place(Place&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), ticket_(other.ticket_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_ != nullptr)
        owner_->mutex_.give_up(ticket_);
    }

    // Waits for its turn, as lock() does; once.
    Guard lock() {
      PoisonableMutex& owner = *std::exchange(owner_, nullptr);
      owner.before_wait();
      owner.mutex_.wait_for_turn(ticket_);
      return owner.take();
    }

   private:
    friend class PoisonableMutex;
    Place(PoisonableMutex& owner, typename Mutex::Ticket ticket)
        : owner_(&owner), ticket_(ticket) {}

    PoisonableMutex* owner_;
    typename Mutex::Ticket ticket_;
  };

  Place draw_place() { return Place(*this, mutex_.draw()); }

  // Waits as long as needed; the guard holds the lock also when it is poisoned.
  Guard lock() {
    before_wait();
    mutex_.lock();
    return take();
  }

  // Waits; a poisoned lock is released at once and answers `failure`.
  Result<Guard> lock_or_fail(std::string failure) {
    Guard guard = lock();
    if (guard.poisoned()) {
      return fail(std::move(failure));
    }
    return guard;
  }

  // One try without waiting: nothing when the lock is busy or poisoned.
  std::optional<Guard> try_lock() {
    if constexpr (lock_debug::kChecks) {
      lock_debug::check_not_held(this, Rank);
    }
    if (!mutex_.try_lock()) {
      return std::nullopt;
    }
    Guard guard = take();
    if (guard.poisoned()) {
      return std::nullopt;
    }
    return guard;
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  void before_wait() {
    if constexpr (lock_debug::kChecks) {
      lock_debug::check_not_held(this, Rank);
      lock_debug::check_order(Rank);
    }
  }

  Guard take() {
    if constexpr (lock_debug::kChecks) {
      lock_debug::acquired(this, Rank);
    }
    return Guard(*this, poisoned());
  }

  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace kiv
