#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kAccountEventPayload = "account";
inline constexpr std::chrono::seconds kProfileRefreshInterval{60};

// The background refresh: does nothing while another refresh runs, and drops
// its answer while a lifecycle operation runs. Never reports a failure.
void refresh_profile(const shell::AppHandle& app);

// Refreshes at once, then `kProfileRefreshInterval` after each refresh
// ended, for as long as `pause` (given the interval) answers true.
void run_profile_refresh_loop(const shell::AppHandle& app,
                              const std::function<bool(std::chrono::seconds)>& pause);
[[noreturn]] void profile_refresh_loop(shell::AppHandle app);

}  // namespace kiv
