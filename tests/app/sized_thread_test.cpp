/*
 * Checks that run_on_sized_thread runs its callable on a separate, named thread with the stack
 * size asked for, and that a failed thread creation comes back as an error without the callable
 * having run. The work records what it sees in locals of the test, which are read after the call.
 */
#include "app/sized_thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kiv {
namespace {

TEST(SizedThread, TheWorkRunsOnANamedThreadWithTheStackAskedFor) {
  std::size_t stack = 0;
  // Linux allows 16 bytes for a thread name with its terminator; "kiv-app-config" takes 15.
  char name[16] = {};
  bool other_thread = false;
  const pthread_t caller = pthread_self();

  auto ran = run_on_sized_thread("kiv-app-config", kConfigThreadStack, [&] {
    pthread_attr_t attributes;
    // A failed ASSERT in here leaves the lambda, not the test.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack), 0);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });

  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(kConfigThreadStack, 8u * 1024 * 1024);
  EXPECT_EQ(stack, kConfigThreadStack);
  EXPECT_STREQ(name, "kiv-app-config");
  EXPECT_TRUE(other_thread);
}

TEST(SizedThread, AThreadThatCannotBeMadeIsReportedAndRunsNothing) {
  bool ran_work = false;
  // No system hands out a stack of this size.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2 & ~std::size_t{0xfffff};
  auto ran = run_on_sized_thread("kiv-app-config", huge, [&] { ran_work = true; });

  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("unable to create thread with ")) << ran.error();
  EXPECT_TRUE(ran.error().find("MiB stack: ") != std::string::npos) << ran.error();
  EXPECT_TRUE(ran.error().ends_with(")")) << ran.error();
  EXPECT_FALSE(ran_work);
}

}  // namespace
}  // namespace kiv
