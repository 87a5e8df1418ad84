#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/shell.h"
#include "storage/runtime.h"

namespace kiv {

inline constexpr std::string_view kStrictProtectionEndedEvent = "strict-protection-ended";

// Notices a core that has exited (status "error" with why) or, while
// connected, samples its traffic counters into download and upload rates.
// The caller holds the lifecycle gate.
void refresh_core_status(const shell::AppHandle& app);
// The same, with the clock the rates are measured by.
void refresh_core_status(const shell::AppHandle& app,
                         const std::function<Runtime::Clock::time_point()>& now);

// Bytes per second between two counter readings; a counter that went down
// gives 0, the interval counts as at least a quarter second, and the result
// saturates at 2^64 - 1.
std::uint64_t traffic_rate(std::uint64_t new_total, std::uint64_t old_total,
                           double elapsed_seconds);

}  // namespace kiv
