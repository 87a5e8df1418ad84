#pragma once

#include "common/result.h"
#include "shell/shell.h"

namespace kiv {

// Takes the running core out of the state and ends it outside the state lock,
// then resets the connection figures. True when a core was running; "state
// lock failed" when the state cannot be taken. Sets no status, emits nothing.
Result<bool> stop_core(const shell::AppHandle& app);

}  // namespace kiv
