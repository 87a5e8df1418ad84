/*
 * Runs stop_core against a running core, a state without one and a poisoned state lock. The tests
 * fill the runtime with figures, call stop_core and read the runtime back through with_state, so
 * they show both what a stop clears and what it leaves alone.
 */
#include "core/core_stop.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/core_start_fixture.h"
#include "lifecycle/mark_connected.h"

namespace kiv {
namespace {

using testing::CoreStartFixture;

class CoreStop : public CoreStartFixture {
 protected:
  // Figures a connection had gathered, so the test sees what the stop resets.
  void gather_figures(Runtime& r) {
    r.rtt_ms = 35;
    r.node_load_percent = 40;
    r.node_load_sampled_at = 1700000000;
    r.download_total = r.upload_total = 5000;
    r.download_bps = r.upload_bps = 100;
    r.error = "kept";
  }
};

TEST_F(CoreStop, EndsTheRunningCoreAndResetsTheFigures) {
  auto launch = start("global");
  ASSERT_TRUE(launch) << launch.error();
  const auto before = with_state([&](Runtime& r) {
    EXPECT_EQ(mark_connected(r, std::move(*launch)), nullptr);
    gather_figures(r);
    // These two times are kept from before the stop, because the check at the end is that the stop
    // leaves both unchanged.
    return std::pair(r.rtt_sampled_at, r.traffic_sampled_at);
  });
  // The pid is read while the core still runs, so there is something to look for once the runtime
  // has let go of it.
  const auto pid = fakes::fake_core_pid(runtime_dir());
  ASSERT_TRUE(pid);

  EXPECT_EQ(stop_core(app), true);
  EXPECT_TRUE(fakes::process_gone(*pid));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.core, nullptr);
    EXPECT_EQ(r.controller_port, 0);
    EXPECT_EQ(r.controller_secret, "");
    EXPECT_EQ(r.rtt_ms, std::nullopt);
    EXPECT_EQ(r.node_load_percent, std::nullopt);
    // Before the stop this sum was 5000 + 5000 + 100 + 100 = 10200.
    EXPECT_EQ(r.download_total + r.upload_total + r.download_bps + r.upload_bps, 0u);
    // Left for the callers, who set the status and its text themselves.
    EXPECT_EQ(r.status, "connected");
    EXPECT_EQ(r.error, "kept");
    EXPECT_EQ(r.node_load_sampled_at, 1700000000u);
    EXPECT_EQ(std::pair(r.rtt_sampled_at, r.traffic_sampled_at), before);
  });
}

TEST_F(CoreStop, WithoutACoreAnswersFalseAndTouchesNothing) {
  with_state([&](Runtime& r) {
    gather_figures(r);
    r.controller_port = 9090;
  });
  EXPECT_EQ(stop_core(app), false);
  with_state([](Runtime& r) {
    EXPECT_EQ(r.controller_port, 9090);
    EXPECT_EQ(r.rtt_ms, 35u);
  });
}

TEST_F(CoreStop, PoisonedStateLockFails) {
  try {
    // The guard is destroyed while the exception unwinds the block, and that is what poisons the
    // lock.
    auto runtime = app.try_state<StateLock>()->lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(stop_core(app).error(), "state lock failed");
}

}  // namespace
}  // namespace kiv
