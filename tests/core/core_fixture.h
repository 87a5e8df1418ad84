#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/core_spawn.h"
#include "core/core_start_limit.h"
#include "core/free_port.h"
#include "fakes/core/fake_core.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kiv::testing {

// One launcher for the whole test program, as in the client.
inline platform::ProcessLauncher& shared_launcher() {
  static std::shared_ptr<platform::ProcessLauncher> launcher = platform::make_process_launcher(
      platform::CoreRoute::through_helper, fakes::core_supervisor_path());
  return *launcher;
}

// A data directory with runtime/config.json naming a free controller port.
class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder of its own, so parallel runs never share one; the space in the
    // name must stay inside one argument.
    data_dir_ = scratch_.path() / (std::string(info->test_suite_name()) + " " + info->name());
    runtime_ = data_dir_ / "runtime";
    std::filesystem::create_directories(runtime_);
    config_ = runtime_ / "config.json";
    // Held for the whole test, as the client holds it while its core starts.
    auto reserved = reserve_loopback_port();
    ASSERT_TRUE(reserved) << reserved.error();
    port_ = reserved->port();
    reservation_.emplace(std::move(*reserved));
    write_config(port_, secret_);
  }

  void write_config(std::uint16_t port, const std::string& secret,
                    const std::string& mode = "Rule") {
    std::ofstream(config_) << fakes::fake_core_config(port, secret, mode);
  }

  void behave(const nlohmann::json& behaviour) {
    fakes::write_fake_core_behaviour(runtime_, behaviour);
  }

  Result<CoreProcess> spawn(const nlohmann::json& behaviour = nlohmann::json::object()) {
    behave(behaviour);
    return spawn_core(shared_launcher(), fakes::fake_core_path(), config_, check_deadline());
  }

  // The check's limit in a start begun now.
  static platform::Deadline check_deadline() {
    return std::chrono::steady_clock::now() + kCoreCheckLimit;
  }

  static bool has_exited(CoreProcess& core) {
    auto state = core.exit_code_if_exited();
    return state && state->has_value();
  }

  TempDir scratch_;
  std::filesystem::path data_dir_;
  std::filesystem::path runtime_;
  std::filesystem::path config_;
  std::optional<PortReservation> reservation_;
  std::uint16_t port_ = 0;
  std::string secret_ = "0123456789abcdef0123456789abcdef0123456789abcdef";
};

}  // namespace kiv::testing
