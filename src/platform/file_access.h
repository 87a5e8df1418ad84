#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kiv::platform {

// The rule could not be put in place although the system calls succeeded.
inline constexpr std::string_view kProtectFailedText = "无法保护临时配置";

// Replaces the access rule of an existing file: the current user may read and
// write it, nobody else.
Status restrict_to_current_user(const std::filesystem::path& path);

}  // namespace kiv::platform
