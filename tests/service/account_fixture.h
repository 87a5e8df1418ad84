/*
 * Gives account tests a client that talks to a fake account service over real HTTPS. The free
 * functions build answers and a matching session; AccountFixture puts a transport and a data
 * protector into the shell and fills the Runtime. A test can call sign_in_before for a saved
 * account and connect_core for a running connection, script replies on service, and afterwards
 * read the events, the logged requests and the files on disk.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_service_fake.h"
#include "core/core_start_fixture.h"
#include "fake_transport.h"
#include "lifecycle/mark_connected.h"
#include "platform/linux/key_file_protector.h"
#include "service/build_settings.h"
#include "service/saved_account.h"
#include "storage/state_access.h"
#include "support/file_checks.h"

namespace kiv::testing {

inline constexpr char kDeviceId[] = "00112233445566778899aabbccddeeff";
inline constexpr char kSavedAuth[] = "savedTunnelPasswordAAAAAAAAAAAAAAAAAAAAAAAA";
// The "runtime-updated" payload that tells the page the account changed.
inline const std::string kAccountEvent = R"("account")";

// A sign-in or profile answer; tests change what they need.
inline nlohmann::json payload_json() {
  // Agrees with saved_session() except for the token, tok-new here against tok-old there, and for
  // the tunnel password: the answer's connection has no auth member.
  return {
      {"account", {{"display_name", "Ada"}}},
      {"subscription",
       {{"used_bytes", 10},
        {"quota_bytes", 1000},
        {"period_end_ts", 1700000000},
        {"period_start", "2024-01-01"},
        {"period_end", "2024-02-01"}}},
      {"connection",
       {{"server", "node.example:443"},
        {"tls", {{"sni", "node.example"}}},
        {"node_id", "n1"},
        {"config_version", 3}}},
      {"session", {{"token", "tok-new"}, {"expires_at", "2030-01-01"}}},
      {"migration", {{"claimed", true}, {"can_auto_claim", false}}},
      {"access", {{"allowed", true}, {"reason", nullptr}}},
  };
}

inline nlohmann::json node_config_json(std::string node_id, std::uint64_t version,
                                       std::string server = "n2.example:8443",
                                       std::string sni = "n2.example") {
  // The default server and SNI differ from those in saved_session(), so a test can see whether the
  // new node's configuration was taken over.
  return {{"connection",
           {{"server", std::move(server)},
            {"tls", {{"sni", std::move(sni)}}},
            {"node_id", std::move(node_id)},
            {"config_version", version}}}};
}

inline fakes::Reply answer(const nlohmann::json& body, int status = 200) {
  return fakes::Reply::json(status, body.dump());
}

// A signed-in, claimed session on node n1.
inline Session saved_session() {
  Session s;
  s.account.display_name = "Ada";
  s.subscription = {.used_bytes = 10,
                    .quota_bytes = 1000,
                    .period_end_ts = 1700000000,
                    .period_start = "2024-01-01",
                    .period_end = "2024-02-01"};
  s.connection = {.server = "node.example:443",
                  .auth = kSavedAuth,
                  .tls = {.sni = "node.example"},
                  .node_id = "n1",
                  .config_version = 3};
  s.account_session = AccountSession{"tok-old", "2030-01-01"};
  s.migration = {.claimed = true, .can_auto_claim = false};
  s.access = {.allowed = true, .reason = std::nullopt};
  return s;
}

// The client's state and gates as setup registers them, the fake core as
// the shipped core, the fake account service behind the real transport, and
// a data protector keyed in the test's own folder.
class AccountFixture : public CoreStartFixture {
 protected:
  AccountFixture() {
    std::filesystem::create_directories(data_dir());
    with_state([&](Runtime& r) {
      r.data_dir = data_dir();
      r.settings = Settings::defaults(kDeviceId);
    });
    // Registered under the interface types, so code that asks the shell for an HttpTransport or a
    // DataProtector gets these. Both members already exist here, because member initialisers run
    // before the constructor body.
    shell->platform().manage<platform::HttpTransport>(transport_to(service, service.connect_to()));
    shell->platform().manage<platform::DataProtector>(protector);
  }
  ~AccountFixture() override {
    // Runs after each test, so a request without a scripted reply fails it. front() is evaluated
    // only when the check fails, that is when the list has an entry.
    EXPECT_TRUE(service.unexpected().empty()) << service.unexpected().front();
  }

  static std::string service_host() {
    return std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size()));
  }

  // Saved on disk and installed, as after an earlier sign-in.
  void sign_in_before(const Session& session, std::string selected_node_id = "n1") {
    // Disk comes first: if saving fails, ASSERT_TRUE leaves this helper with the Runtime
    // unchanged. It ends only the helper, not the test that called it.
    ASSERT_TRUE(save_session(*protector, data_dir(), session));
    with_state([&](Runtime& r) {
      r.login_session = session;
      r.settings.selected_node_id = std::move(selected_node_id);
      r.settings.known_node_configs["n1"] = {session.connection.config_version,
                                             session.connection.server, session.connection.tls.sni};
    });
  }

  // Starts the fake core and installs it as the running connection; the
  // start's own events are dropped from the log.
  void connect_core() {
    auto launch = start("global");
    ASSERT_TRUE(launch) << launch.error();
    with_state([&](Runtime& r) { EXPECT_EQ(mark_connected(r, std::move(*launch)), nullptr); });
    shell->clear_events();
  }

  std::optional<Session> session_on_disk() const {
    // The result has two levels: a load error fails the test and gives nullopt, while nullopt
    // without a failure means that no session is stored.
    auto loaded = load_session(*protector, data_dir());
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }
  std::optional<std::string> device_auth_on_disk() const {
    return read_device_auth(*protector, data_dir());
  }
  std::string file(std::string_view name) const { return file_bytes(data_dir() / name); }
  bool exists(std::string_view name) const { return std::filesystem::exists(data_dir() / name); }

  std::vector<std::string> runtime_updates() const {
    // Payloads are kept as JSON text, so the account event is "account" with its quotes, as in
    // kAccountEvent.
    std::vector<std::string> payloads;
    for (const auto& e : shell->events_named("runtime-updated"))
      payloads.push_back(e.payload);
    return payloads;
  }

  std::vector<fakes::LoggedRequest> requests_to(std::string_view path) const {
    std::vector<fakes::LoggedRequest> matching;
    for (auto& r : service.requests())
      if (r.path == path)
        matching.push_back(r);
    return matching;
  }

  fakes::AccountServiceFake service{service_host()};
  // Both gates are shared with setup, not created anew, so a test that holds one holds the very
  // object setup has.
  std::shared_ptr<LifecycleGate> lifecycle_gate = setup.lifecycle_gate;
  std::shared_ptr<ProfileRefreshGate> refresh_gate = setup.refresh_gate;
  // The disk helpers use this directly and the shell holds the same pointer, so what one side
  // saves the other can read.
  std::shared_ptr<platform::KeyFileProtector> protector =
      std::make_shared<platform::KeyFileProtector>(dir.path() / "keys");
};

}  // namespace kiv::testing
