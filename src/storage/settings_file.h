#pragma once

#include <filesystem>

#include "common/result.h"
#include "records/settings.h"

namespace kiv {

inline constexpr char kSettingsFileName[] = "settings.json";

// Writes settings.json in `data_dir` through the private-file writer and
// answers its result unchanged.
Status save_settings(const std::filesystem::path& data_dir, const Settings& settings);

}  // namespace kiv
