#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/core_start.h"
#include "core/sha256_file.h"
#include "fakes/core/fake_core.h"
#include "fakes/shell/fake_shell.h"
#include "platform/core_binary.h"
#include "platform/process.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"
#include "support/temp_dir.h"

namespace kiv::testing {

// The fake core's resource tree as if it were the shipped one: the digests
// are those of its files.
inline CoreDigests fake_core_digests(const std::filesystem::path& resources) {
  return {*sha256_file_hex(resources / platform::kCoreBinaryPath),
          *sha256_file_hex(resources / "rules/geosite-cn.srs"),
          *sha256_file_hex(resources / "rules/geoip-cn.srs")};
}

// A session whose node is on loopback; an IPv4-mapped address also passes the
// strict mode's address check.
inline Session loopback_session() {
  Session session;
  session.connection.server = "[::ffff:127.0.0.1]:443";
  session.connection.auth = "tunnel-password";
  session.connection.tls.sni = "node.test";
  session.connection.node_id = "n1";
  return session;
}

// A shell with the state and gates registered as setup leaves them, the fake
// core as the shipped core and a data directory of its own.
class CoreStartFixture : public ::testing::Test {
 protected:
  CoreStartFixture() { shell->platform().manage(launcher()); }

  static std::shared_ptr<platform::ProcessLauncher> launcher() {
    // One for the program, as in the client: its children end with it.
    static const std::shared_ptr<platform::ProcessLauncher> shared =
        platform::make_process_launcher(platform::CoreRoute::through_helper,
                                        fakes::core_supervisor_path());
    return shared;
  }

  // Read by the fake core from beside its configuration.
  void behave(const nlohmann::json& behaviour) {
    std::filesystem::create_directories(runtime_dir());
    fakes::write_fake_core_behaviour(runtime_dir(), behaviour);
  }

  Result<CoreLaunch> start(std::string_view mode) {
    return start_core(app, loopback_session(), mode, data_dir(), digests);
  }

  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  std::filesystem::path runtime_dir() const { return data_dir() / "runtime"; }
  std::filesystem::path config_path() const { return runtime_dir() / "config.json"; }

  template <class F>
  decltype(auto) with_state(F&& f) {
    return setup.with_state(std::forward<F>(f));
  }

  TempDir dir;
  std::filesystem::path resources = fakes::fake_core_resource_dir();
  CoreDigests digests = fake_core_digests(resources);
  std::shared_ptr<fake::FakeShell> shell = fake::FakeShell::create(
      {.data_dir = dir.path() / "data", .resource_dir = fakes::fake_core_resource_dir()});
  shell::AppHandle app = shell->handle();
  HandleAsSetUp setup = set_up_handle(app);
};

}  // namespace kiv::testing
