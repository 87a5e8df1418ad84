#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

inline constexpr std::string_view kInvalidModeText = "无效的代理模式";
inline constexpr std::string_view kModeSwitchTooEarlyText = "连接完成后再切换模式";

// Body of the page command `set_mode`.
Result<StateSnapshot> set_mode_blocking(const shell::AppHandle& app, std::string_view mode,
                                        LifecycleCall call = {});

// Changes the routing mode and saves it. A running connection switches
// between "rule" and "global" live; into or out of "strict" it is stopped and
// connected again in the new mode. Takes the lifecycle gate itself.
Result<StateSnapshot> switch_mode(const shell::AppHandle& app, std::string_view mode,
                                  LifecycleCall call = {});

// The display text of a failure the shell reported.
std::string shell_error_text(std::string failure);

}  // namespace kiv
