/*
 * Checks how a started core becomes the runtime's connection. mark_connected takes over the
 * launch, resets the figures of the previous connection and returns the core it displaced, so that
 * the caller can end that one outside the state lock. The last test shows why this matters:
 * checked builds abort when a core ends under the lock.
 */
#include "lifecycle/mark_connected.h"

#include <gtest/gtest.h>

#include "core/controller_client.h"
#include "core/core_start_fixture.h"

namespace kiv {
namespace {

using MarkConnected = testing::CoreStartFixture;

TEST_F(MarkConnected, InstallsTheLaunchWithFreshFigures) {
  auto launch = start("rule");
  ASSERT_TRUE(launch) << launch.error();
  // Copied first, because the launch is moved into the runtime below.
  const std::string secret = launch->controller_secret;
  const std::uint16_t port = launch->controller_port;
  with_state([&](Runtime& r) {
    r.rtt_ms = 35;
    r.node_load_percent = 40;
    r.node_load_sampled_at = 7;
    r.download_total = r.upload_total = r.download_bps = r.upload_bps = 9;
    r.error = "kept";
    // The sample times and the error are not reset, unlike the figures themselves.
    const auto sampled = r.rtt_sampled_at;
    EXPECT_EQ(mark_connected(r, std::move(*launch)), nullptr);
    EXPECT_NE(r.core, nullptr);
    EXPECT_EQ(r.controller_secret, secret);
    EXPECT_EQ(r.controller_port, port);
    EXPECT_EQ(r.status, "connected");
    EXPECT_EQ(r.rtt_ms, std::nullopt);
    EXPECT_EQ(r.node_load_percent, std::nullopt);
    EXPECT_EQ(r.download_total + r.upload_total + r.download_bps + r.upload_bps, 0u);
    EXPECT_EQ(r.error, "kept");
    EXPECT_EQ(r.node_load_sampled_at, 7u);
    EXPECT_EQ(r.rtt_sampled_at, sampled);
  });
}

TEST_F(MarkConnected, HandsBackTheCoreItReplaces) {
  auto first = start("rule");
  ASSERT_TRUE(first) << first.error();
  // Read before the second core starts, so it names the first.
  const auto first_pid = fakes::fake_core_pid(runtime_dir());
  with_state([&](Runtime& r) { EXPECT_EQ(mark_connected(r, std::move(*first)), nullptr); });
  auto second = start("global");
  ASSERT_TRUE(second) << second.error();
  const std::uint16_t second_port = second->controller_port;
  const std::string second_secret = second->controller_secret;

  // Ending the replaced core waits for it: that happens after the lock is gone.
  auto replaced = with_state([&](Runtime& r) { return mark_connected(r, std::move(*second)); });
  ASSERT_NE(replaced, nullptr);
  // Being replaced does not end a core. It runs until its owner lets go, and reset() returns only
  // once the process is gone, so no polling is needed.
  EXPECT_FALSE(fakes::process_gone(*first_pid));
  replaced.reset();
  EXPECT_TRUE(fakes::process_gone(*first_pid));

  // The new core still answers on its own port and secret after the old one has ended.
  auto client = ControllerClient::create(kReadinessLimit);
  EXPECT_TRUE(controller_ready(*client, second_port, second_secret));
}

// Ending a core waits for it: under the state lock it would hold up every
// other taker, so debug builds stop there.
TEST_F(MarkConnected, EndingACoreUnderTheStateLockStops) {
  if (!lock_debug::kChecks)
    GTEST_SKIP() << "lock checks are off in this build";
  // This style runs the test again from its start in a fresh process, so the child launches a core
  // of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto launch = start("rule");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_DEATH(
      {
        auto runtime = app.try_state<StateLock>()->lock();
        launch->process.end();
      },
      "a core ended under the state lock");
}

}  // namespace
}  // namespace kiv
