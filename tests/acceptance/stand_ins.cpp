/*
 * Builds the canned JSON answers of an account service and a download site, registers them as
 * handlers on two in-process fakes, and points an app at those fakes. The constructor does the
 * scripting, so the handlers are in place before add_seams hands their certificates and address
 * mappings to the app's transport. Directory reads go through a gate shared with the test's
 * thread: a mutex, a flag and a condition variable, then an atomic count of failures still owed.
 * Apart from these and a counter of answered reads the handlers keep no state, so a node choice is
 * answered but not remembered.
 */
#include "acceptance/stand_ins.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/core_integrity.h"
#include "core/sha256_file.h"
#include "fakes/core/fake_core.h"
#include "platform/core_binary.h"
#include "platform/curl_http_transport.h"
#include "platform/directories.h"
#include "platform/process.h"
#include "service/build_settings.h"
#include "service/client_identity.h"

namespace kiv::acceptance {
namespace {

namespace fs = std::filesystem;
using fakes::LoggedRequest;
using fakes::Reply;
using nlohmann::json;

std::string service_host() {
  const std::string origin(ACCOUNT_SERVICE_BASE);
  return origin.substr(origin.find("://") + 3);
}

// An IPv4 address of this machine other than loopback, which strict mode
// refuses for a node; packets to it never leave the machine. Loopback when
// there is none.
std::string local_node_address() {
  ifaddrs* list = nullptr;
  std::string found = "127.0.0.1";
  if (::getifaddrs(&list) != 0)
    return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface may carry no address at all, so the null test has to come before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
        (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      found = text;
      // The first usable address wins. Leaving by break rather than return lets the list be freed
      // below.
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

const std::string& node_address() {
  // Looked up once, on first use, so every answer and nodes_on_loopback agree on one address even
  // if the interfaces change during the run.
  static const std::string address = local_node_address();
  return address;
}

json connection_of(const std::string& node_id) {
  // Any id but "hong-kong" yields Tokyo, so callers must turn unknown ids away first. Both nodes
  // share one address and differ by port and server name.
  const bool tokyo = node_id != "hong-kong";
  return {{"server", node_address() + (tokyo ? ":8443" : ":9443")},
          {"tls", {{"sni", tokyo ? "tokyo.demo.test" : "hong-kong.demo.test"}}},
          {"node_id", tokyo ? "tokyo" : "hong-kong"},
          {"config_version", 1}};
}

// A request body's text member; "" when the body or the member is not one.
std::string text_member(const json& body, const char* key) {
  // On a body that failed to parse, or is not an object, find gives end(), so such input ends as
  // "" rather than as an exception.
  const auto member = body.find(key);
  return member != body.end() && member->is_string() ? member->get<std::string>() : "";
}

// The demo account: signed in on Tokyo, a little of its quota used.
json account_payload() {
  // 13.2 of about 107.4 billion bytes used, roughly 12 percent. Sign-in and profile reads both
  // send this payload, so the account stays on Tokyo whatever node was asked for.
  return {{"account", {{"display_name", "Demo"}}},
          {"subscription",
           {{"used_bytes", 13'200'000'000ULL},
            {"quota_bytes", 107'374'182'400ULL},
            {"period_end_ts", 4'102'444'800ULL},
            {"period_start", "2026-12-01"},
            {"period_end", "2026-12-31"}}},
          {"connection", connection_of("tokyo")},
          {"session", {{"token", "demo-session-token"}, {"expires_at", "2099-01-01"}}},
          {"migration", {{"claimed", true}, {"can_auto_claim", false}}},
          {"access", {{"allowed", true}, {"reason", nullptr}}}};
}

json node_entry(const char* id, const char* name, const char* line, int multiplier_tenths,
                bool is_default, int cpu) {
  // The multiplier is in tenths: 10 means 1.0 and 15 means 1.5. The sample time is taken at each
  // call, so the load looks freshly measured.
  return {{"node_id", id},
          {"display_name", name},
          {"line_description", line},
          {"accent_token", ""},
          {"usage_multiplier_tenths", multiplier_tenths},
          {"default", is_default},
          {"selectable", true},
          {"available", true},
          {"status", "ok"},
          {"cpu_percent", cpu},
          {"cpu_sampled_at", static_cast<std::uint64_t>(std::time(nullptr))}};
}

// Unchanged version everywhere: no update notice.
json release_manifest() {
  const std::string version(CLIENT_VERSION);
  const std::string site = "https://" + std::string(DOWNLOAD_HOST) + "/download/";
  auto entry = [&](const char* file) {
    // The digest has the length of a SHA-256 in hex but belongs to no real file.
    return json{{"version", version}, {"minimumSupported", version},    {"mandatory", false},
                {"url", site + file}, {"sha256", std::string(64, 'a')}, {"notes", ""}};
  };
  auto android = entry("kiv.apk");
  android["versionCode"] = 213;
  return {{"schemaVersion", 1},
          {"publishedAt", "2026-12-01T00:00:00Z"},
          {"platforms",
           {{"windows-x64", entry("kiv.exe")},
            {"macos-universal", entry("kiv.dmg")},
            {"android-arm64", android}}}};
}

}  // namespace

StandIns::StandIns() : service_(service_host()), site_(std::string(DOWNLOAD_HOST)) {
  script_service();
  site_.script_always("GET", fakes::DownloadSiteFake::kManifestPath, [](const LoggedRequest&) {
    return Reply::json(200, release_manifest().dump());
  });
}

StandIns::~StandIns() {
  release_directory_reads();
}

void StandIns::hold_directory_reads() {
  std::lock_guard lock(hold_mutex_);
  held_ = true;
}

void StandIns::release_directory_reads() {
  {
    // The flag changes under the mutex so that a reader between testing it and going to sleep
    // cannot miss the wake-up.
    std::lock_guard lock(hold_mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void StandIns::wait_while_held() {
  std::unique_lock lock(hold_mutex_);
  // The condition is tested again on each wake-up, so a spurious one, or a new hold set before
  // this thread runs, keeps the read waiting.
  released_.wait(lock, [this] { return !held_; });
}

void StandIns::script_service() {
  using Fake = fakes::AccountServiceFake;
  auto account = [](const LoggedRequest&) { return Reply::json(200, account_payload().dump()); };
  service_.script_always("POST", Fake::kLoginPath, [account](const LoggedRequest& request) {
    // Parsing without exceptions lets a malformed body fall through to the 401 below.
    const json body = json::parse(request.body, nullptr, false);
    if (text_member(body, "identity") != kDemoIdentity ||
        text_member(body, "password") != kDemoPassword)
      return Reply::json(401, R"({"error":"unauthorized"})");
    return account(request);
  });
  service_.script_always("GET", Fake::kProfilePath, account);
  service_.script_always("GET", Fake::kNodesPath, [this](const LoggedRequest&) {
    // A directory read takes a moment, so the picker's loading state shows.
    constexpr auto kReadTime = std::chrono::milliseconds(1200);
    // Waiting comes before the failure count is read, so failures ordered during a hold still
    // apply to the held reads.
    wait_while_held();
    unsigned failing = failing_reads_;
    // Takes one failure without letting concurrent reads push the count below zero, where it would
    // wrap. A lost exchange reloads `failing`, and a successful one leaves it at the value before
    // the decrement. With a count of 2, two reads see 2 and 1 and answer 503; the third sees 0 and
    // succeeds.
    while (failing > 0 && !failing_reads_.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing > 0) {
      auto reply = Reply::json(503, R"({"error":"unavailable"})");
      reply.stall_before_head = kReadTime;
      return reply;
    }
    // Each read finds the load a little different.
    const unsigned n = directory_reads_++;
    // Loads stay within 20 to 49 for Tokyo and 45 to 84 for Hong Kong: the first read gives 20 and
    // 45, the second 27 and 56. Failed reads do not advance n.
    json nodes = json::array(
        {node_entry("tokyo", "Tokyo, Japan", "IPLC", 10, true, 20 + (n * 7) % 30),
         node_entry("hong-kong", "Hong Kong, China", "BGP", 15, false, 45 + (n * 11) % 40)});
    auto reply = Reply::json(200, json{{"nodes", nodes}}.dump());
    reply.stall_before_head = kReadTime;
    return reply;
  });
  service_.script_always("POST", Fake::kNodeConfigPath, [](const LoggedRequest& request) {
    const std::string id = text_member(json::parse(request.body, nullptr, false), "node_id");
    if (id != "tokyo" && id != "hong-kong")
      return Reply::json(404, R"({"error":"no such node"})");
    return Reply::json(200, json{{"connection", connection_of(id)}}.dump());
  });
}

void StandIns::add_seams(const shell::AppHandle& app) const {
  platform::TransportOverrides overrides;
  overrides.trusted_ca_pem = service_.ca_pem() + site_.ca_pem();
  overrides.connect_to = {service_.connect_to(), site_.connect_to()};
  app.shell().platform().manage(platform::make_curl_transport(std::move(overrides)));

  const fs::path resources = fakes::fake_core_resource_dir();
  // Hashing the files at run time keeps the digests in step with a rebuilt fake core. The files
  // must be readable here, since the result is dereferenced directly.
  auto digest = [&](const fs::path& file) { return *sha256_file_hex(resources / file); };
  app.shell().platform().manage(std::make_shared<CoreDigests>(
      CoreDigests{digest(platform::kCoreBinaryPath), digest("rules/geosite-cn.srs"),
                  digest("rules/geoip-cn.srs")}));
  // The fake core needs no network right, so no user needs the helper.
  app.shell().platform().manage(platform::make_process_launcher(platform::CoreRoute::direct));
}

bool StandIns::nodes_on_loopback() const {
  return node_address().starts_with("127.");
}

std::vector<LoggedRequest> StandIns::sign_ins() const {
  std::vector<LoggedRequest> found;
  // Picked by path alone, so refused sign-ins are included.
  for (auto& request : service_.requests())
    if (request.path == fakes::AccountServiceFake::kLoginPath)
      found.push_back(std::move(request));
  return found;
}

std::vector<std::string> StandIns::unexpected() const {
  auto all = service_.unexpected();
  // The site's entries follow the service's; the list is not in time order across the two.
  for (auto& other : site_.unexpected())
    all.push_back(std::move(other));
  return all;
}

void script_fake_core(const fs::path& data_dir) {
  const fs::path runtime = data_dir / "runtime";
  // Without the directory no behaviour file is written, and the caller is not told.
  if (!platform::create_private_directories(runtime))
    return;
  // Counters generated, not scripted: a demo or a soak stays connected for
  // hours, and its figures move all the while.
  fakes::write_fake_core_behaviour(
      runtime, {{"run", {{"ready_delay_ms", 1500}}}, {"connections", {{"generated", true}}}});
  // Replaces the file's permissions with owner read and write only; this overload throws if that
  // fails.
  fs::permissions(runtime / "fake-core.json", fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace kiv::acceptance
