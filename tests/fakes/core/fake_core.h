#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kiv::fakes {

// The fake core executable, built as binaries/sing-box under a test
// resource directory (rule set files beside it in rules/).
std::filesystem::path fake_core_resource_dir();
std::filesystem::path fake_core_path();
// The core's supervisor, beside the programs in the resource directory (a
// test program elsewhere names it to its launcher).
std::filesystem::path core_supervisor_path();

// A minimal core configuration naming the controller port, secret and mode.
std::string fake_core_config(std::uint16_t port, const std::string& secret,
                             const std::string& default_mode = "Rule");

// fake-core.json beside the configuration; replaced atomically so a running
// fake never reads half of it. Every member is optional (defaults: a healthy
// core); "connections" and "configs" are read again for each request.
//   check: {exit, stderr, fill_bytes (fill_pattern, after stderr), sleep_ms,
//           never_exit (after its output; close_stderr: closes it first),
//           stray (first leaves a sleeping child in a session of its own,
//           holding the error output), stop_supervisors (stops its parent
//           and every kiv-core-* program above it, again every millisecond)}
//   run: {stderr, fill_bytes (fill_pattern), exit_code (without exit_after_ms:
//         exit before listening), exit_after_ms + exit_stderr, ready_delay_ms,
//         never_ready, grandchild (a sleeping child in the core's group),
//         stray (as the check's), stop_supervisors (as the check's),
//         on_sigterm ("exit" or "ignore": each SIGTERM recorded first),
//         keep_alive_requests (on one connection; 1: each its own)}
//   runs: [run, ...] (the k-th start of "run" takes the k-th entry, the last
//         repeating; replaces "run")
//   connections: {status, body (raw, replaces the counters), totals [[down, up], ...]
//                 (one per request, the last repeats), generated (true: counters
//                 that grow with every request for as long as the fake runs,
//                 traffic_pattern.h; replaces totals), pad_to (the counters'
//                 answer padded to that many bytes), delay_ms}
//   configs: {status (answered instead of switching), delay_ms}
// Records: fake-core.argv (one JSON list per start), fake-core.requests.log
// (one JSON object per request: method, path, authorization, content_type,
// body, remote_port (the client's, telling its connections apart); logged
// before any delay), fake-core.pid, fake-core.check.pid (the last check's),
// fake-core.child.pid, fake-core.{check,run}.stray.pid,
// fake-core.sigterm (the id of the fake, one line per SIGTERM),
// fake-core.timing, fake-core.overlaps.
void write_fake_core_behaviour(const std::filesystem::path& config_dir,
                               const nlohmann::json& behaviour);

// What the fake recorded in `config_dir`: one argument list per start.
std::vector<std::vector<std::string>> fake_core_argv(const std::filesystem::path& config_dir);
std::vector<nlohmann::json> fake_core_requests(const std::filesystem::path& config_dir);
std::optional<int> fake_core_pid(const std::filesystem::path& config_dir);
std::optional<int> fake_core_grandchild_pid(const std::filesystem::path& config_dir);
std::optional<int> fake_core_check_pid(const std::filesystem::path& config_dir);
// The stray child the "check" or "run" phase left.
std::optional<int> fake_core_stray_pid(const std::filesystem::path& config_dir,
                                       const std::string& phase);
// The ids of the fakes that got SIGTERM, once per signal (on_sigterm).
std::vector<int> fake_core_sigterms(const std::filesystem::path& config_dir);

// Starts of "run" that found another fake core still running in this folder.
std::size_t fake_core_overlaps(const std::filesystem::path& config_dir);

// How long each phase of the fake itself took: "check" from its start to its
// exit, "run" from its start until its controller listened.
struct FakeCoreTiming {
  std::string phase;
  std::chrono::nanoseconds took{};
};
std::vector<FakeCoreTiming> fake_core_timings(const std::filesystem::path& config_dir);

// Gone or a zombie nobody reaped yet.
bool process_gone(int pid);

// Polls `condition` until it holds or `limit` passes (generous: CI may run
// on two loaded cores).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// A loopback port nothing listens on right now.
std::uint16_t free_loopback_port();

}  // namespace kiv::fakes
