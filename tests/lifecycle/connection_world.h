#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account_service_fake.h"
#include "core/core_integrity.h"
#include "fakes/shell/fake_shell.h"
#include "platform/linux/key_file_protector.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"
#include "support/temp_dir.h"

namespace kiv::testing {

// The world's service time limit: long enough that no answer of the fake
// service meets it on two loaded cores, so only a stalled reply does.
inline constexpr std::chrono::seconds kServiceTimeLimit{15};

// A node's connection record as the service sends it. Servers are loopback
// literals: nothing is looked up and nothing leaves the machine.
struct NodeRecord {
  std::string node_id;
  std::string server;
  std::string sni;
  std::uint64_t config_version = 0;
};

inline const NodeRecord kNode1{"n1", "[::ffff:127.0.0.1]:443", "n1.test", 3};
inline const NodeRecord kNode2{"n2", "[::ffff:127.0.0.2]:8443", "n2.test", 7};

// What the profile answer says of the account.
struct Profile {
  std::string display_name = "Ada";
  std::uint64_t used_bytes = 10;
  std::uint64_t quota_bytes = 1000;
  bool allowed = true;
  std::optional<std::string> reason{};
  NodeRecord node = kNode1;
};

std::string profile_body(const Profile& profile);
std::string node_config_body(const NodeRecord& node);

// A claimed session with a service token, connected to `node`.
Session signed_in_session(const NodeRecord& node = kNode1);

// The client as the program wires it, on fakes at its edges: the fake shell,
// the account service on loopback HTTPS through the real transport, and the
// fake core started by the real process launcher from a resource tree
// whose digests are registered as the shipped ones.
// Public: tables of cases arrange it from outside.
// Test names from a case table's `name`: letters and digits kept, "_" for the rest.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.name;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch)))
        ch = '_';
    }
    return name;
  }
};

class ConnectionWorld : public ::testing::Test {
 public:
  ConnectionWorld();
  ~ConnectionWorld() override;
  void TearDown() override;

  // Signed in (session.bin is not written: a connect writes it).
  void sign_in(const Session& session, std::string selected_node_id = "");
  // Signed in and connected to `node` in the current mode, with session.bin
  // and settings.json saved, as a connect leaves it. Clears the event log.
  void connect_to(const NodeRecord& node = kNode1);
  // Scripts one profile answer, and the node record when a node is selected.
  void answer_refresh(const Profile& profile, const std::optional<NodeRecord>& selected);

  void behave(const nlohmann::json& behaviour);

  template <class F>
  decltype(auto) with_state(F&& f) {
    return setup.with_state(std::forward<F>(f));
  }

  // Payloads of "runtime-updated", unquoted, in order.
  std::vector<std::string> status_events() const;
  bool core_running();
  std::optional<int> core_pid() const;
  std::optional<Session> session_file() const;
  std::optional<Settings> settings_file() const;
  std::string file_bytes(const std::filesystem::path& path) const;
  // The core's configuration, parsed; null when there is none.
  nlohmann::json core_config() const;
  // A folder where the file should be makes its every write fail, also for root.
  void block_file(const std::filesystem::path& path);
  // Stops a running core without the routines under test.
  void drop_core();

  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  std::filesystem::path runtime_dir() const { return data_dir() / "runtime"; }
  std::filesystem::path config_path() const { return runtime_dir() / "config.json"; }
  std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }
  std::filesystem::path session_path() const { return data_dir() / "session.bin"; }

  TempDir dir;
  fakes::AccountServiceFake service;
  std::shared_ptr<fake::FakeShell> shell;
  shell::AppHandle app;
  HandleAsSetUp setup;
  std::shared_ptr<StateLock> state;
  // Registered as the shipped digests; a test may spoil one before use.
  std::shared_ptr<CoreDigests> digests;
  std::shared_ptr<platform::KeyFileProtector> protector;
};

}  // namespace kiv::testing
