#pragma once

#include <chrono>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kCoreStartTimeoutText = "VPN Core 启动超时，请重试";
// How long a core may take from the start of its configuration check until
// its controller answers: the check and the wait for the controller share it.
inline constexpr std::chrono::seconds kCoreReadyDeadline{8};

}  // namespace kiv
