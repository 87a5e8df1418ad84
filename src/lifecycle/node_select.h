#pragma once

#include <string_view>

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

// Body of select_node: the node selection under the lifecycle gate.
Result<StateSnapshot> select_node_blocking(const shell::AppHandle& app, std::string_view node_id,
                                           LifecycleCall call = {});

// The selection itself, run with the lifecycle gate held: fetches the node's
// connection record (the id trimmed), checks it against what is remembered,
// and moves the session (and a running connection) to it. Nothing is stored
// or installed on any failure.
Result<StateSnapshot> apply_node_selection(const shell::AppHandle& app, std::string_view node_id);

}  // namespace kiv
