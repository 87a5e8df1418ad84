/*
 * Checks when a StateLock becomes poisoned and what later takers then get. Each entry of kExits
 * leaves a guarded section in its own way, and the parameterized test runs it on a new lock, then
 * tries poisoned(), lock_state, lock and try_lock in turn. Two further tests cover how long poison
 * lasts and what a try answers while another thread holds the lock.
 */
#include "storage/state_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace kiv {
namespace {

struct Fault : std::runtime_error {
  Fault() : std::runtime_error("fault") {}
};

// Each way of leaving a guarded section, and whether it poisons the lock.
struct ExitCase {
  const char* name;
  // A plain function pointer, so the lambdas in kExits cannot capture and get the lock as their
  // argument.
  void (*leave)(StateLock&);
  bool poisons;
};

// Lets GoogleTest show a case by its name.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

const ExitCase kExits[] = {
    {"ThrowUnwindsThroughTheGuard",
     [](StateLock& s) {
       try {
         auto guard = s.lock();
         guard->status = "connected";
         throw Fault();
       } catch (const Fault&) {
       }
     },
     true},
    {"ThrowUnwindsThroughAResultHoldingTheGuard",
     [](StateLock& s) {
       try {
         auto guard = lock_state(s);
         throw Fault();
       } catch (const Fault&) {
       }
     },
     true},
    {"ThrowCaughtInsideTheSection",
     [](StateLock& s) {
       auto guard = s.lock();
       try {
         throw Fault();
       } catch (const Fault&) {
         guard->status = "error";
       }
     },
     false},
    {"ThrowAfterAnEarlyUnlock",
     [](StateLock& s) {
       try {
         auto guard = s.lock();
         // The guard object is still alive at the throw but no longer holds the lock, so its
         // destruction must not poison.
         guard.unlock();
         throw Fault();
       } catch (const Fault&) {
       }
     },
     false},
    {"SectionInsideADestructorDuringAnotherUnwind",
     [](StateLock& s) {
       struct TakesTheLockWhenDestroyed {
         StateLock& s;
         // The lock is taken and released while Fault is already in flight. The section itself
         // ends normally, so a guard that merely asked whether an exception is in flight would
         // poison wrongly here.
         ~TakesTheLockWhenDestroyed() { auto guard = s.lock(); }
       };
       try {
         TakesTheLockWhenDestroyed cleanup{s};
         throw Fault();
       } catch (const Fault&) {
       }
     },
     false},
};

class StateLockExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(StateLockExitTest, LaterTakersSeeWhetherTheLockIsPoisoned) {
  StateLock state;
  GetParam().leave(state);

  EXPECT_EQ(state.poisoned(), GetParam().poisons);
  Result<StateLock::Guard> waited = lock_state(state);
  if (GetParam().poisons) {
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error(), "state lock failed");
    // Released at once: a plain wait still gets the lock, marked.
    StateLock::Guard marked = state.lock();
    EXPECT_TRUE(marked.poisoned());
    // Released first, so that the empty answer below comes from the poison and not from this
    // guard.
    marked.unlock();
    EXPECT_FALSE(state.try_lock().has_value());
  } else {
    ASSERT_TRUE(waited.has_value());
    EXPECT_FALSE(waited->poisoned());
    waited->unlock();
    EXPECT_TRUE(state.try_lock().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Exits, StateLockExitTest, ::testing::ValuesIn(kExits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateLock, PoisonStaysForGoodAndLeavesTheValueReadable) {
  StateLock state;
  state.lock()->status = "routing";
  kExits[0].leave(state);  // writes "connected", then throws
  // Repeating shows that a refused lock_state neither clears the mark nor keeps the lock, which
  // would block the next round.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(lock_state(state).has_value());
  }
  EXPECT_EQ(state.lock()->status, "connected");
}

TEST(StateLock, ATryAnswersNothingWhileAnotherThreadHoldsIt) {
  StateLock state;
  std::promise<void> taken;
  std::promise<void> release;
  std::thread holder([&] {
    auto guard = state.lock();
    taken.set_value();
    release.get_future().wait();
  });
  // Without this wait the try could run before the holder has the lock, and succeed.
  taken.get_future().wait();
  EXPECT_FALSE(state.try_lock().has_value());
  release.set_value();
  // The join ensures that the holder's guard is destroyed; setting the promise merely wakes the
  // thread.
  holder.join();
  std::optional<StateLock::Guard> tried = state.try_lock();
  ASSERT_TRUE(tried.has_value());
  EXPECT_FALSE(tried->poisoned());
}

}  // namespace
}  // namespace kiv
