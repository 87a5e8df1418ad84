// Connect from the command to "connected" against the fakes (the account
// service on loopback HTTPS, the fake core through the real launcher), and
// how much of it was the fake core's own start: its check run and its time
// from start to listening, as it records them. What is left is ours.
//   build/<preset>/bench/connect_bench [runs]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account_service_fake.h"
#include "core/core_integrity.h"
#include "core/core_start.h"
#include "core/sha256_file.h"
#include "fakes/core/fake_core.h"
#include "fakes/shell/fake_shell.h"
#include "lifecycle/connect.h"
#include "lifecycle/disconnect.h"
#include "platform/core_binary.h"
#include "platform/curl_http_transport.h"
#include "platform/linux/key_file_protector.h"
#include "platform/process.h"
#include "service/build_settings.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace {

using namespace kiv;
using Clock = std::chrono::steady_clock;

// The body of each profile answer. The server is loopback written as an IPv4-mapped IPv6 address,
// and node "n1" with version 3 matches signed_in() and kNodeConfig.
constexpr const char* kProfile =
    R"({"account":{"display_name":"Ada"},)"
    R"("subscription":{"used_bytes":1,"quota_bytes":1000,"period_end_ts":0,)"
    R"("period_start":"2026-12-01","period_end":"2027-01-01"},)"
    R"("connection":{"server":"[::ffff:127.0.0.1]:443","tls":{"sni":"n1.test"},)"
    R"("node_id":"n1","config_version":3},)"
    R"("session":{"token":"tok","expires_at":"2027-01-01"},)"
    R"("migration":{"claimed":true,"can_auto_claim":false},)"
    R"("access":{"allowed":true,"reason":null}})";
constexpr const char* kNodeConfig =
    R"({"connection":{"server":"[::ffff:127.0.0.1]:443","tls":{"sni":"n1.test"},)"
    R"("node_id":"n1","config_version":3}})";

// One measured connect. core_ms is a share of total_ms, so main can subtract it to get what is
// left.
struct Sample {
  double total_ms = 0;
  double core_ms = 0;
};

// Keeps the fraction: 1,500,000 ns gives 1.5.
double ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The state a finished login would leave, with the same server, node, version, quota and token as
// kProfile. Change them together, or the stored session and the service's answers disagree.
Session signed_in() {
  Session session;
  session.connection = {"[::ffff:127.0.0.1]:443", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                        Tls{"n1.test"}, "n1", 3};
  session.subscription.quota_bytes = 1000;
  session.account_session = AccountSession{"tok", "2027-01-01"};
  session.migration.claimed = true;
  return session;
}

// Holds everything one connect needs. Members are initialised in declaration order, so shell must
// stay above app, which is made from its handle.
struct Rig {
  explicit Rig(const std::filesystem::path& dir)
      : service(std::string(ACCOUNT_SERVICE_BASE.substr(8))),
        shell(fake::FakeShell::create(
            {.data_dir = dir / "data", .resource_dir = fakes::fake_core_resource_dir()})),
        app(shell->handle()) {
    std::filesystem::create_directories(dir / "data");
    Runtime runtime;
    runtime.data_dir = dir / "data";
    runtime.settings = Settings::defaults("00112233445566778899aabbccddeeff");
    runtime.settings.selected_node_id = "n1";
    runtime.login_session = signed_in();
    // The runtime is moved into the lock here, so its settings and session must be filled in
    // before this line.
    app.manage(std::make_shared<StateLock>(std::move(runtime)));
    app.manage(std::make_shared<LifecycleGate>());
    platform::TransportOverrides overrides;
    // The curl transport itself is the real one; only the CA it trusts and the address it connects
    // to are the fake service's.
    overrides.trusted_ca_pem = service.ca_pem();
    overrides.connect_to = {service.connect_to()};
    shell->platform().manage<platform::HttpTransport>(
        platform::make_curl_transport(std::move(overrides)));
    shell->platform().manage(platform::make_process_launcher(platform::CoreRoute::through_helper,
                                                             fakes::core_supervisor_path()));
    const auto resources = fakes::fake_core_resource_dir();
    // The digests are computed from the fake's own files at set-up, so they follow those files
    // when they are rebuilt.
    shell->platform().manage(std::make_shared<CoreDigests>(
        CoreDigests{*sha256_file_hex(resources / platform::kCoreBinaryPath),
                    *sha256_file_hex(resources / "rules/geosite-cn.srs"),
                    *sha256_file_hex(resources / "rules/geoip-cn.srs")}));
    shell->platform().manage<platform::DataProtector>(
        std::make_shared<platform::KeyFileProtector>(dir / "keys"));
    // Both replies are scripted for every request, not just the next, because one rig serves all
    // the runs.
    service.script_always("GET", fakes::AccountServiceFake::kProfilePath,
                          [](const auto&) { return fakes::Reply::json(200, kProfile); });
    service.script_always("POST", fakes::AccountServiceFake::kNodeConfigPath,
                          [](const auto&) { return fakes::Reply::json(200, kNodeConfig); });
  }

  fakes::AccountServiceFake service;
  std::shared_ptr<fake::FakeShell> shell;
  shell::AppHandle app;
};

// Sorts its own copy, so the caller's order stays. An even count takes the upper middle: of 4
// values, the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts that to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder only
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr)
    return 1;
  const std::filesystem::path dir = pattern;
  std::vector<Sample> samples;
  {
    // The inner block ends the rig's life before its folder is removed below.
    Rig rig(dir);
    const auto runtime_dir = dir / "data" / "runtime";
    // The bound is inclusive because run 0 is dropped: 15 runs make 16 connects and 15 samples.
    for (int i = 0; i <= runs; ++i) {
      // Clears the previous run's record, so the sum below counts this connect alone. On the first
      // pass there is nothing to remove, which is no error.
      std::filesystem::remove(runtime_dir / "fake-core.timing");
      // Only connect_blocking lies between the two readings; reading the timings and disconnecting
      // stay outside the figure.
      const auto started = Clock::now();
      auto answer = connect_blocking(rig.app);
      const auto ended = Clock::now();
      if (!answer) {
        std::fprintf(stderr, "connect failed: %s\n", answer.error().c_str());
        return 1;
      }
      Sample sample{ms(ended - started), 0};
      // Adds up every span the fake core recorded, its check run as well as its start.
      for (const auto& timing : fakes::fake_core_timings(runtime_dir))
        sample.core_ms += ms(timing.took);
      if (i > 0)  // the first run warms the caches
        samples.push_back(sample);
      (void)disconnect_blocking(rig.app);
    }
    rig.shell->stop();
  }
  std::filesystem::remove_all(dir);

  std::vector<double> totals, cores, ours;
  for (const Sample& s : samples) {
    totals.push_back(s.total_ms);
    cores.push_back(s.core_ms);
    // Subtracted run by run, before any median. Totals 100, 120, 130 with cores 40, 70, 50 leave
    // 60, 50, 80, whose median is 60, while the medians' difference is 120 - 50 = 70. The printed
    // rows therefore need not add up.
    ours.push_back(s.total_ms - s.core_ms);
  }
  const double total = median(totals);
  const double core = median(cores);
  std::printf("%-40s %10s\n", "figure", "ms");
  std::printf("%-40s %10.2f\n", "connect to connected", total);
  std::printf("%-40s %10.2f\n", "fake core's own (check + start to ready)", core);
  std::printf("%-40s %10.2f\n", "ours (connect minus the core's own)", median(ours));
  // A ratio of the two medians, not a median of each run's ratio; it prints 0 when no core time
  // was recorded.
  std::printf("%-40s %10.2f\n", "ratio connect / core's own", core > 0 ? total / core : 0);
  std::printf("(%d runs, medians; the readiness probe pauses 100 ms after an unanswered probe)\n",
              runs);
  return 0;
}
