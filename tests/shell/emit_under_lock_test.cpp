#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fakes/shell/fake_shell.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// A worker that emits while holding the state lock must not wait for a main
// thread that is itself waiting for that lock.
TEST(EmitUnderStateLock, DoesNotDeadlockAgainstAMainThreadWaitingForTheLock) {
  auto shell = fake::FakeShell::create();
  ASSERT_TRUE(shell->start({}));
  shell::AppHandle app = shell->handle();
  auto state = std::make_shared<StateLock>();
  ASSERT_TRUE(app.manage(state));

  std::promise<void> locked;
  std::atomic<bool> main_waiting = false;
  auto worker = std::async(std::launch::async, [&] {
    auto held = state->lock();
    locked.set_value();
    while (!main_waiting) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(20ms);  // let the main thread get into its wait
    return app.emit("strict-protection-ended", "null").has_value();
  });
  locked.get_future().wait();
  auto main_done = shell->run_on_main([&] {
    main_waiting = true;
    app.try_state<StateLock>()->lock()->status = "stopped";
  });

  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready) << "emit waited for the main thread";
  EXPECT_TRUE(worker.get());
  ASSERT_EQ(main_done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(state->lock()->status, "stopped");
  EXPECT_TRUE(shell->wait_for_event("strict-protection-ended", "null", 0s));
}

}  // namespace
}  // namespace kiv
