#pragma once

#include <string_view>

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"

namespace kiv {

// The body of select_node, run with the lifecycle gate held: fetches the
// node's connection record (the id trimmed), checks it against what is
// remembered, and moves the session (and a running connection) to it.
// Nothing is stored or installed on any failure.
Result<StateSnapshot> apply_node_selection(const shell::AppHandle& app, std::string_view node_id);

}  // namespace kiv
