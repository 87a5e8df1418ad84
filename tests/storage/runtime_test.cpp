/*
 * Checks that reset_connection_figures clears what belongs to one connection and leaves the rest
 * of a Runtime alone. connected_runtime fills each figure the test expects to be cleared with
 * something other than its cleared value, so a figure the reset misses shows up. The fields that
 * must stay are compared with a second Runtime built the same way.
 */
#include "storage/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/core_process.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// A connection in full flow: every figure set, a core installed.
Runtime connected_runtime() {
  Runtime rt;
  rt.data_dir = "/data";
  rt.settings.mode = "global";
  rt.status = "connected";
  rt.error = "切换失败，已恢复原线路：timeout";
  rt.tip = "tip";
  rt.migration_error = "migration";
  rt.update_required = true;
  rt.update_notice = UpdateNotice{"0.3.0", true, "notes", "https://example.invalid/"};
  rt.core = std::make_unique<CoreProcess>(nullptr, nullptr, "config.json",
                                          std::make_shared<LogTail>(), std::thread{});
  rt.controller_port = 49152;
  rt.controller_secret = std::string(48, 'a');
  rt.rtt_ms = 42;
  // A fixed time point, not the current time: the test builds two of these and expects their
  // sample times to be equal.
  rt.rtt_sampled_at = Runtime::Clock::time_point(5s);
  rt.node_load_percent = 73;
  rt.node_load_sampled_at = 1'700'000'000;
  rt.download_total = 1;
  rt.upload_total = 2;
  rt.download_bps = 3;
  rt.upload_bps = 4;
  rt.traffic_sampled_at = Runtime::Clock::time_point(9s);
  return rt;
}

TEST(ResetConnectionFigures, ClearsTheEightFiguresAndKeepsTheRest) {
  Runtime rt = connected_runtime();
  // The address is noted before the reset because a second Runtime owns a core of its own, so the
  // core cannot be compared with the untouched copy.
  const CoreProcess* core = rt.core.get();

  reset_connection_figures(rt);

  EXPECT_EQ(rt.rtt_ms, std::nullopt);
  EXPECT_EQ(rt.controller_port, 0);
  EXPECT_EQ(rt.controller_secret, "");
  EXPECT_EQ(rt.download_total, 0u);
  EXPECT_EQ(rt.upload_total, 0u);
  EXPECT_EQ(rt.download_bps, 0u);
  EXPECT_EQ(rt.upload_bps, 0u);
  EXPECT_EQ(rt.node_load_percent, std::nullopt);

  const Runtime untouched = connected_runtime();
  EXPECT_EQ(rt.core.get(), core);
  EXPECT_EQ(rt.status, untouched.status);
  EXPECT_EQ(rt.error, untouched.error);
  // The sample times outlast the figures they date.
  EXPECT_EQ(rt.node_load_sampled_at, untouched.node_load_sampled_at);
  EXPECT_EQ(rt.rtt_sampled_at, untouched.rtt_sampled_at);
  EXPECT_EQ(rt.traffic_sampled_at, untouched.traffic_sampled_at);
  EXPECT_EQ(rt.settings, untouched.settings);
  EXPECT_EQ(rt.migration_error, untouched.migration_error);
  EXPECT_EQ(rt.update_required, untouched.update_required);
  EXPECT_EQ(rt.update_notice, untouched.update_notice);
}

}  // namespace
}  // namespace kiv
