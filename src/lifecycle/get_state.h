#pragma once

#include "common/result.h"
#include "shell/shell.h"
#include "storage/runtime_snapshot.h"

namespace kiv {

// The body of get_state: retries a failed load of the saved session, lets
// the core-status poll run when no lifecycle operation holds the gate (never
// waiting for it), and answers the snapshot.
Result<StateSnapshot> get_state_blocking(const shell::AppHandle& app);
Result<StateSnapshot> get_state_blocking(const shell::AppHandle& app,
                                         const SnapshotClockSource& clock);

}  // namespace kiv
