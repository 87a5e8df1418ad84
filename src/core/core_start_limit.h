#pragma once

#include <chrono>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kCoreStartTimeoutText = "VPN Core 启动超时，请重试";
// How long a started core may take until its controller answers.
inline constexpr std::chrono::seconds kCoreReadyDeadline{8};
// How long the configuration check before it may take: well under a second
// normally; the limit is for a check that never ends.
inline constexpr std::chrono::seconds kCoreCheckLimit{10};

}  // namespace kiv
