#pragma once

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kMacOnlyText = "This setting is available on macOS only.";

// The two preferences exist only on macOS: always fails with kMacOnlyText.
// (get_macos_preferences answers null; it has no body.)
Status set_macos_preference_blocking(const shell::AppHandle& app, MacPreference name, bool enabled);

}  // namespace kiv
