#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "records/settings.h"

namespace kiv {

inline constexpr char kSettingsFileName[] = "settings.json";
// Followed by the cause; the load stops rather than replace the linked file.
inline constexpr std::string_view kLinkedSettingsUnusableText =
    "settings.json 是链接，其指向的文件不是当前用户的有效设置文件：";

// Writes settings.json in `data_dir` through the private-file writer (where
// a link to the user's own file leads) and answers its result unchanged.
Status save_settings(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace kiv
