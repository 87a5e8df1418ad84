#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"

namespace kiv {

// The saved session changed while the new pair was being saved.
inline constexpr std::string_view kAccountChangedRetryText = "账号状态已变化，请重试";
// Followed by the failure that ended the switch; the previous node runs again.
inline constexpr std::string_view kSwitchRestoredText = "切换失败，已恢复原线路：";

// "切换线路失败：{switch}；恢复原线路也失败：{restore}": no node runs.
std::string switch_and_restore_failed_text(std::string_view switch_failure,
                                           std::string_view restore_failure);

// Applies a new session and settings built by a service operation. With no
// core running, or when the running one already uses the new tunnel
// parameters, the pair is saved and installed (only while the saved session
// is still `previous_session`). Otherwise the connection moves to the new
// node, and a failed move brings the previous node back. The caller holds
// the lifecycle gate and copied the previous pair under the state lock.
Result<StateSnapshot> apply_connection_update(const shell::AppHandle& app,
                                              const Session& previous_session,
                                              const Settings& previous_settings,
                                              const Session& next_session,
                                              const Settings& next_settings);

// After a failed switch: starts the previous node again and installs the
// previous pair, with `switch_failure` shown as the error. Nothing is saved.
Result<StateSnapshot> restore_previous_connection(const shell::AppHandle& app,
                                                  const Session& previous_session,
                                                  const Settings& previous_settings,
                                                  std::string_view switch_failure);

}  // namespace kiv
