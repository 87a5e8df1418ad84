#pragma once

#include <string_view>

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

inline constexpr std::string_view kConnectInProgressText = "连接操作正在进行";
// The saved session changed while the connect ran.
inline constexpr std::string_view kAccountChangedRetryConnectText = "账号状态已变化，请重试连接";

// Body of the page command `connect`: waits for the lifecycle gate and runs
// start_connection under it.
Result<StateSnapshot> connect_blocking(const shell::AppHandle& app, LifecycleCall call = {});

// Refreshes the account and the selected node's connection record, starts
// the core in the current mode, saves the session and settings and installs
// the connection. With a core already running it answers the current
// snapshot. The caller holds the lifecycle gate.
Result<StateSnapshot> start_connection(const shell::AppHandle& app);

}  // namespace kiv
