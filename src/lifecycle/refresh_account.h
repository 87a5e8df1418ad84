#pragma once

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

// The page's account refresh; holds the lifecycle gate throughout.
Result<StateSnapshot> refresh_account(const shell::AppHandle& app, LifecycleCall call = {});

}  // namespace kiv
