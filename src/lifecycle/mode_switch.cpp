#include "lifecycle/mode_switch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "core/controller_client.h"
#include "core/core_integrity.h"
#include "core/core_stop.h"
#include "lifecycle/connect.h"
#include "lifecycle/connection_steps.h"
#include "records/settings.h"
#include "storage/runtime_snapshot.h"
#include "storage/settings_file.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

bool is_mode(std::string_view mode) {
  constexpr std::array kModes{route_mode::kRule, route_mode::kGlobal, route_mode::kStrict};
  return std::ranges::find(kModes, mode) != kModes.end();
}

// What the switch works from, copied in one hold of the state lock.
struct ModeCopies {
  Settings settings;
  std::filesystem::path data_dir;
  std::string status_word;
  std::uint16_t controller_port = 0;
  std::string controller_secret;

  bool connected() const { return status_word == status::kConnected; }
};

Result<ModeCopies> copy_for_switch(const shell::AppHandle& app) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  const Runtime& r = **runtime;
  return ModeCopies{r.settings, r.data_dir, r.status, r.controller_port, r.controller_secret};
}

Settings with_mode(const Settings& settings, std::string_view mode) {
  Settings changed = settings;
  changed.mode = mode;
  return changed;
}

// The settings record is written back whole from the copy.
Result<StateSnapshot> install_settings(const shell::AppHandle& app, Settings settings) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  (*runtime)->settings = std::move(settings);
  return state_snapshot(**runtime);
}

Status verify_shipped_rule_sets(const shell::AppHandle& app) {
  auto resources = app.resource_dir();
  if (!resources)
    return fail(shell_error_text(std::move(resources.error())));
  return verify_rule_sets(*resources / "rules/geosite-cn.srs", *resources / "rules/geoip-cn.srs",
                          *core_digests(app));
}

// Into or out of "strict": the core's tunnel itself differs, so the
// connection is made again. A failed connect is not undone.
Result<StateSnapshot> reconnect_in_mode(const shell::AppHandle& app, const ModeCopies& copies,
                                        std::string_view mode) {
  if (auto stopped = stop_core(app); !stopped)
    return fail(std::move(stopped.error()));
  set_status(app, status::kStopped);
  Settings settings = with_mode(copies.settings, mode);
  if (auto saved = save_settings(copies.data_dir, settings); !saved)
    return fail(std::move(saved.error()));
  {
    auto runtime = lock_app_state(app);
    if (!runtime)
      return fail(std::move(runtime.error()));
    (*runtime)->settings = std::move(settings);
  }
  return start_connection(app);
}

// Between "rule" and "global", or with no connection: the running core
// changes its mode through its controller; the save comes last.
Result<StateSnapshot> switch_live(const shell::AppHandle& app, const ModeCopies& copies,
                                  std::string_view mode) {
  if (mode == route_mode::kRule) {
    if (auto intact = verify_shipped_rule_sets(app); !intact)
      return fail(std::move(intact.error()));
  }
  if (copies.connected()) {
    if (auto switched = switch_core_mode(copies.controller_port, copies.controller_secret, mode);
        !switched) {
      return fail(std::move(switched.error()));
    }
  }
  Settings settings = with_mode(copies.settings, mode);
  if (auto saved = save_settings(copies.data_dir, settings); !saved) {
    // The stored mode stays the previous one, so the core goes back to it.
    if (copies.connected())
      (void)switch_core_mode(copies.controller_port, copies.controller_secret,
                             copies.settings.mode);
    return fail(std::move(saved.error()));
  }
  return install_settings(app, std::move(settings));
}

// The switch itself, under the gate.
Result<StateSnapshot> switch_mode_held(const shell::AppHandle& app, std::string_view mode) {
  if (!is_mode(mode))
    return fail(std::string(kInvalidModeText));
  auto copies = copy_for_switch(app);
  if (!copies)
    return fail(std::move(copies.error()));
  if (is_transitional_status(copies->status_word))
    return fail(std::string(kModeSwitchTooEarlyText));
  if (mode == copies->settings.mode)
    return snapshot_now(app);
  if (copies->connected() &&
      (mode == route_mode::kStrict || copies->settings.mode == route_mode::kStrict))
    return reconnect_in_mode(app, *copies, mode);
  return switch_live(app, *copies, mode);
}

}  // namespace

std::string shell_error_text(std::string failure) {
  // The shell reports its failures as their display text already.
  return failure;
}

Result<StateSnapshot> set_mode_blocking(const shell::AppHandle& app, std::string_view mode,
                                        LifecycleCall call) {
  return switch_mode(app, mode, std::move(call));
}

Result<StateSnapshot> switch_mode(const shell::AppHandle& app, std::string_view mode,
                                  LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return switch_mode_held(app, mode); }, std::move(call));
}

}  // namespace kiv
