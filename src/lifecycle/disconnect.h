#pragma once

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

inline constexpr std::string_view kDisconnectTooEarlyText = "连接尚未完成，请稍候再断开";

// Body of the page command `disconnect`: waits for the lifecycle gate and
// runs stop_connection under it.
Result<StateSnapshot> disconnect_blocking(const shell::AppHandle& app, LifecycleCall call = {});

// Stops any running core and leaves the status "stopped" (or "error" with the
// update-required text while an update is required). Refuses a half-way
// operation that has no core yet. The caller holds the lifecycle gate.
// Emits nothing.
Result<StateSnapshot> stop_connection(const shell::AppHandle& app);

}  // namespace kiv
