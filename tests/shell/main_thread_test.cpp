#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/gtk/main_thread.h"

namespace kiv::shell::gtk {
namespace {

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Before the loop runs (the setup step) nobody owns the main context, so a
// worker could take it; its work must still wait for the loop's thread.
TEST(OnMainThread, WorkFromAWorkerRunsOnTheLoopThreadEvenBeforeTheLoop) {
  std::thread::id ran_on;
  std::thread([&] { on_main_thread([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the worker";
  drain();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(OnMainThread, InsideTheLoopRunsAtOnceAndLaterAlwaysWaits) {
  bool now = false;
  bool later = false;
  bool later_before_return = true;
  later_on_main_thread([&] {
    on_main_thread([&] { now = true; });
    later_on_main_thread([&] { later = true; });
    later_before_return = later;
  });
  drain();
  EXPECT_TRUE(now);
  EXPECT_TRUE(later);
  EXPECT_FALSE(later_before_return);
}

}  // namespace
}  // namespace kiv::shell::gtk
