/*
 * Builds the world the lifecycle tests run in and gives them ways to arrange it and read it back.
 * The constructor registers the state, the transport, the launcher, the digests and the data
 * protector with the fake shell, where the routines under test find them. Arranging helpers change
 * the runtime through the state lock or write into the data folder; reading helpers look at the
 * same runtime, the files and the shell's event log. TearDown checks the whole test for stray
 * requests and overlapping cores, and the destructor then ends a core that is left.
 */
#include "lifecycle/connection_world.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "core/core_start.h"
#include "core/sha256_file.h"
#include "fakes/core/fake_core.h"
#include "lifecycle/mark_connected.h"
#include "platform/core_binary.h"
#include "platform/core_process.h"
#include "platform/curl_http_transport.h"
#include "platform/process.h"
#include "service/build_settings.h"
#include "service/saved_account.h"
#include "storage/settings_file.h"
#include "storage/state_access.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

std::string service_host() {
  return std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size()));
}

// One for the whole test program, as in the client: its children end with it.
std::shared_ptr<platform::ProcessLauncher> shared_launcher() {
  static const std::shared_ptr<platform::ProcessLauncher> launcher =
      platform::make_process_launcher(platform::CoreRoute::through_helper,
                                      fakes::core_supervisor_path());
  return launcher;
}

// Hashes the files of the fake's own resource tree, so the digests match however the fake was
// built. The values fill CoreDigests by position: the core, then geosite, then geoip.
CoreDigests fake_core_digests() {
  const auto resources = fakes::fake_core_resource_dir();
  return {*sha256_file_hex(resources / platform::kCoreBinaryPath),
          *sha256_file_hex(resources / "rules/geosite-cn.srs"),
          *sha256_file_hex(resources / "rules/geoip-cn.srs")};
}

// Shared by the profile and node answers, so both describe a node in the same shape.
json connection_json(const NodeRecord& node) {
  return {{"server", node.server},
          {"tls", {{"sni", node.sni}}},
          {"node_id", node.node_id},
          {"config_version", node.config_version}};
}

}  // namespace

std::string profile_body(const Profile& profile) {
  // The "reason" key is present either way: null unless the profile gives one.
  json access = {{"allowed", profile.allowed}, {"reason", nullptr}};
  if (profile.reason)
    access["reason"] = *profile.reason;
  return json{{"account", {{"display_name", profile.display_name}}},
              {"subscription",
               {{"used_bytes", profile.used_bytes},
                {"quota_bytes", profile.quota_bytes},
                {"period_end_ts", 1'900'000'000},
                {"period_start", "2026-12-01"},
                {"period_end", "2027-01-01"}}},
              {"connection", connection_json(profile.node)},
              {"session", {{"token", "tok"}, {"expires_at", "2027-01-01"}}},
              {"migration", {{"claimed", true}, {"can_auto_claim", false}}},
              {"access", access}}
      .dump();
}

std::string node_config_body(const NodeRecord& node) {
  return json{{"connection", connection_json(node)}}.dump();
}

// The name, the figures and the token equal those of a default Profile's answer, so a refresh for
// the same node brings no change in them.
Session signed_in_session(const NodeRecord& node) {
  Session session;
  session.account.display_name = "Ada";
  session.subscription.used_bytes = 10;
  session.subscription.quota_bytes = 1000;
  session.connection.server = node.server;
  session.connection.auth = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  session.connection.tls.sni = node.sni;
  session.connection.node_id = node.node_id;
  session.connection.config_version = node.config_version;
  session.account_session = AccountSession{.token = "tok", .expires_at = "2027-01-01"};
  session.migration.claimed = true;
  return session;
}

// Members are initialised in the order the class declares them: `dir` comes first because the
// shell and the protector take paths from it, and `shell` before the `app` handle it hands out.
ConnectionWorld::ConnectionWorld()
    : service(service_host()),
      shell(fake::FakeShell::create(
          {.data_dir = dir.path() / "data", .resource_dir = fakes::fake_core_resource_dir()})),
      app(shell->handle()),
      digests(std::make_shared<CoreDigests>(fake_core_digests())),
      protector(std::make_shared<platform::KeyFileProtector>(dir.path() / "keys")) {
  std::filesystem::create_directories(data_dir());
  Runtime runtime;
  runtime.data_dir = data_dir();
  runtime.settings = Settings::defaults("00112233445566778899aabbccddeeff");
  setup = testing::set_up_handle(app, std::move(runtime));
  state = setup.state;

  // The real transport accepts the fake's certificate through its CA and is led to the fake's
  // address, while requests still name the service's own host.
  platform::TransportOverrides overrides;
  overrides.trusted_ca_pem = service.ca_pem();
  overrides.connect_to = {service.connect_to()};
  overrides.time_limit = kServiceTimeLimit;
  shell->platform().manage<platform::HttpTransport>(
      platform::make_curl_transport(std::move(overrides)));
  shell->platform().manage(shared_launcher());
  shell->platform().manage(digests);
  shell->platform().manage<platform::DataProtector>(protector);
}

// The core ends while the state that owns it is still in place; only then does the shell stop.
ConnectionWorld::~ConnectionWorld() {
  drop_core();
  shell->stop();
}

// Runs before the destructor, so a core the test left may still be running here. A derived fixture
// that overrides this must call it to keep both checks.
void ConnectionWorld::TearDown() {
  EXPECT_THAT(service.unexpected(), ::testing::IsEmpty());
  EXPECT_EQ(fakes::fake_core_overlaps(runtime_dir()), 0u) << "two cores ran at once";
}

void ConnectionWorld::sign_in(const Session& session, std::string selected_node_id) {
  with_state([&](Runtime& r) {
    r.login_session = session;
    r.settings.selected_node_id = std::move(selected_node_id);
  });
}

void ConnectionWorld::answer_refresh(const Profile& profile,
                                     const std::optional<NodeRecord>& selected) {
  service.answer_profile(fakes::Reply::json(200, profile_body(profile)));
  if (selected)
    service.answer_node_config(fakes::Reply::json(200, node_config_body(*selected)));
}

void ConnectionWorld::behave(const json& behaviour) {
  // A test may set the behaviour before any connect has made the runtime folder.
  std::filesystem::create_directories(runtime_dir());
  fakes::write_fake_core_behaviour(runtime_dir(), behaviour);
}

std::vector<std::string> ConnectionWorld::status_events() const {
  std::vector<std::string> out;
  // Payloads are JSON text: "\"stopped\"" becomes stopped. A payload that is not a string throws
  // and fails the test.
  for (const auto& e : shell->events_named("runtime-updated"))
    out.push_back(json::parse(e.payload).get<std::string>());
  return out;
}

// Tells whether the runtime holds a core, not whether its process lives: one that exited by itself
// still counts until something takes it out.
bool ConnectionWorld::core_running() {
  return with_state([](Runtime& r) { return r.core != nullptr; });
}

std::optional<int> ConnectionWorld::core_pid() const {
  return fakes::fake_core_pid(runtime_dir());
}

std::optional<Session> ConnectionWorld::session_file() const {
  // A failed load and a load that found no session both come back as nullopt.
  auto loaded = load_session(*protector, data_dir());
  return loaded ? *loaded : std::nullopt;
}

std::optional<Settings> ConnectionWorld::settings_file() const {
  // A missing, an empty and an unparsable file all give nullopt.
  std::string bytes = file_bytes(settings_path());
  if (bytes.empty())
    return std::nullopt;
  auto settings = Settings::deserialize(bytes);
  return settings ? std::optional(*settings) : std::nullopt;
}

// A file that cannot be opened yields an empty string, not an error.
std::string ConnectionWorld::file_bytes(const std::filesystem::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json ConnectionWorld::core_config() const {
  std::string bytes = file_bytes(config_path());
  // A file that is there but does not parse gives a discarded value, which is not null, so a test
  // can tell it from a missing one.
  return bytes.empty() ? json() : json::parse(bytes, nullptr, false);
}

// The inner folder keeps `path` from being empty, so it cannot be removed or replaced like an
// empty folder. For the same reason a second call on one path throws.
void ConnectionWorld::block_file(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocked");
}

// Takes the core out under the state lock and ends it after the lock is released, since ending
// waits for the process. Status, port, secret and config.json stay as they were.
void ConnectionWorld::drop_core() {
  std::unique_ptr<CoreProcess> core = with_state([](Runtime& r) { return std::move(r.core); });
  core.reset();
}

// Follows the order of a connect: save the account, start the core, then install it in the
// runtime. The ASSERTs only leave this function, so after a failure the calling test goes on.
void ConnectionWorld::connect_to(const NodeRecord& node) {
  Session session = signed_in_session(node);
  Settings settings = with_state([](Runtime& r) { return r.settings; });
  settings.selected_node_id = node.node_id;
  settings.known_node_configs[node.node_id] = {node.config_version, node.server, node.sni};
  ASSERT_TRUE(persist_account_state(*protector, data_dir(), std::nullopt, session, settings));
  auto launch = start_core(app, session, settings.mode, data_dir(), *digests);
  ASSERT_TRUE(launch) << launch.error();
  // Handed out of the lambda so that a core replaced here would end outside the state lock. There
  // must be none: a test that connects twice calls drop_core() in between.
  std::unique_ptr<CoreProcess> displaced = with_state([&](Runtime& r) {
    r.login_session = session;
    r.settings = settings;
    return mark_connected(r, std::move(*launch));
  });
  ASSERT_EQ(displaced, nullptr);
  // Events seen later then come from the routine under test.
  shell->clear_events();
}

}  // namespace kiv::testing
