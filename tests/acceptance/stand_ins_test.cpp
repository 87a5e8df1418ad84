#include "acceptance/stand_ins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fakes/core/traffic_pattern.h"
#include "support/file_checks.h"

namespace kiv::acceptance {
namespace {

using nlohmann::json;

struct Step {
  std::uint64_t down;
  std::uint64_t up;
};

// What the demo's core adds to its counters between two polls of the page.
Step step_after(const json& connections, std::size_t poll) {
  const auto [down_before, up_before] = fakes::answered_totals(connections, poll);
  const auto [down, up] = fakes::answered_totals(connections, poll + 1);
  return {down.get<std::uint64_t>() - down_before.get<std::uint64_t>(),
          up.get<std::uint64_t>() - up_before.get<std::uint64_t>()};
}

class DemoCore : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kiv-demo-core-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    script_fake_core(dir_);
    behaviour_ = json::parse(testing::file_bytes(dir_ / "runtime" / "fake-core.json"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  const json& connections() const { return behaviour_.at("connections"); }

  std::filesystem::path dir_;
  json behaviour_;
};

// A demo left connected, or a soak journey, polls every 800 ms for hours: the
// counters move at every poll, at the demo's rates, and the rates themselves
// move.
TEST_F(DemoCore, CountersMoveForAsLongAsTheCoreRuns) {
  // The first polls, a cycle of the amounts ending, half an hour (where a
  // fixed script of polls ran out), two hours and a day.
  for (std::size_t poll : {0, 1, 599, 600, 2'399, 2'400, 10'000, 108'000}) {
    SCOPED_TRACE(poll);
    const Step step = step_after(connections(), poll);
    EXPECT_GE(step.down, 180'000u);
    EXPECT_LT(step.down, 600'000u);
    EXPECT_GE(step.up, 24'000u);
    EXPECT_LT(step.up, 84'000u);
    EXPECT_NE(step_after(connections(), poll + 1).down, step.down) << "the rate moves";
  }
}

}  // namespace
}  // namespace kiv::acceptance
