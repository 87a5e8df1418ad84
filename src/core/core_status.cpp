#include "core/core_status.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/controller_client.h"
#include "core/core_log.h"
#include "platform/core_process.h"
#include "records/settings.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

constexpr double kMinimumInterval = 0.25;
// 2^64 exactly; any double at or above it does not fit in 64 bits.
constexpr double kTwoTo64 = 18446744073709551616.0;

enum class ExitCheck { kStillRunning, kDone };

std::string exited_message(const std::string& status_text, const std::string& log) {
  if (auto line = last_log_line(log)) {
    return "VPN Core 已退出（" + status_text + "）：" + *line;
  }
  return "VPN Core 已退出（" + status_text + "），请重连";
}

ExitCheck notice_exited_core(const shell::AppHandle& app, StateLock& state) {
  std::unique_ptr<CoreProcess> core;
  std::filesystem::path data_dir;
  std::string status_text;
  {
    auto guard = lock_state(state);
    if (!guard)
      return ExitCheck::kDone;
    Runtime& runtime = **guard;
    if (!runtime.core)
      return ExitCheck::kStillRunning;
    auto exited = runtime.core->exit_code_if_exited();
    if (exited && !exited->has_value())
      return ExitCheck::kStillRunning;
    // A core whose state cannot be read is treated as exited.
    status_text =
        exited ? core_exit_text(**exited) : "Could not monitor VPN Core: " + exited.error();
    core = std::move(runtime.core);
    data_dir = runtime.data_dir;
  }

  // Collecting ends what is left of the core's group before joining its
  // reader; the release waits for the core. Both stay outside the lock.
  std::string log = collect_core_log(*core);
  write_core_error_log(data_dir, status_text, log);
  std::string message = exited_message(status_text, log);
  core.reset();

  bool strict = false;
  {
    auto guard = lock_state(state);
    if (!guard)
      return ExitCheck::kDone;
    Runtime& runtime = **guard;
    reset_connection_figures(runtime);
    runtime.status = "error";
    runtime.error = std::move(message);
    strict = runtime.settings.mode == route_mode::kStrict;
  }
  if (strict)
    (void)app.emit(kStrictProtectionEndedEvent, "null");
  return ExitCheck::kDone;
}

struct TrafficSample {
  std::uint16_t port = 0;
  std::string secret;
  std::uint64_t download_total = 0;
  std::uint64_t upload_total = 0;
  Runtime::Clock::time_point sampled_at;
};

// One controller client for every sample: the page polls every 800 ms all
// day, and a kept client reuses its connection to the core instead of
// opening a new one each time.
struct TrafficClient {
  std::mutex mutex;
  std::optional<ControllerClient> client;
};

std::shared_ptr<TrafficClient> traffic_client(const shell::AppHandle& app) {
  if (auto kept = app.try_state<TrafficClient>())
    return kept;
  app.manage(std::make_shared<TrafficClient>());  // of two racing, the first stays
  return app.try_state<TrafficClient>();
}

// The core's counters through the kept client; none when it cannot answer.
std::optional<nlohmann::json> fetch_counters(const shell::AppHandle& app, std::uint16_t port,
                                             const std::string& secret) {
  const auto kept = traffic_client(app);
  if (!kept)
    return std::nullopt;
  std::lock_guard lock(kept->mutex);
  if (!kept->client) {
    auto client = ControllerClient::create(kTrafficLimit);
    if (!client)
      return std::nullopt;
    kept->client = std::move(*client);
  }
  auto answer = fetch_core_connections(port, secret, *kept->client);
  if (!answer || answer->status < 200 || answer->status > 299)
    return std::nullopt;
  return read_core_connections(*answer);
}

void sample_traffic(const shell::AppHandle& app, StateLock& state,
                    const std::function<Runtime::Clock::time_point()>& now) {
  TrafficSample before;
  {
    auto guard = lock_state(state);
    if (!guard)
      return;
    const Runtime& runtime = **guard;
    if (runtime.status != "connected" || runtime.controller_port == 0)
      return;
    before = {runtime.controller_port, runtime.controller_secret, runtime.download_total,
              runtime.upload_total, runtime.traffic_sampled_at};
  }

  auto body = fetch_counters(app, before.port, before.secret);
  if (!body)
    return;
  std::uint64_t download =
      read_byte_counter(*body, "downloadTotal").value_or(before.download_total);
  std::uint64_t upload = read_byte_counter(*body, "uploadTotal").value_or(before.upload_total);
  Runtime::Clock::time_point at = now();
  double elapsed = std::chrono::duration<double>(at - before.sampled_at).count();

  auto guard = lock_state(state);
  if (!guard)
    return;
  Runtime& runtime = **guard;
  // Another connection by now: this sample measured the old one.
  if (runtime.controller_port != before.port || runtime.controller_secret != before.secret)
    return;
  runtime.download_bps = traffic_rate(download, before.download_total, elapsed);
  runtime.upload_bps = traffic_rate(upload, before.upload_total, elapsed);
  runtime.download_total = download;
  runtime.upload_total = upload;
  runtime.traffic_sampled_at = at;
}

}  // namespace

std::uint64_t traffic_rate(std::uint64_t new_total, std::uint64_t old_total,
                           double elapsed_seconds) {
  if (new_total <= old_total)
    return 0;
  double seconds = elapsed_seconds < kMinimumInterval ? kMinimumInterval : elapsed_seconds;
  double rate = static_cast<double>(new_total - old_total) / seconds;
  // Converting a double beyond the range of uint64_t is undefined: clamp first.
  if (!(rate < kTwoTo64))
    return UINT64_MAX;
  return static_cast<std::uint64_t>(rate);
}

void refresh_core_status(const shell::AppHandle& app,
                         const std::function<Runtime::Clock::time_point()>& now) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return;
  if (notice_exited_core(app, *state) == ExitCheck::kDone)
    return;
  sample_traffic(app, *state, now);
}

void refresh_core_status(const shell::AppHandle& app) {
  refresh_core_status(app, [] { return Runtime::Clock::now(); });
}

}  // namespace kiv
