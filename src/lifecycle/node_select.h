#pragma once

#include <string_view>

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"

namespace kiv {

// Body of select_node: the node selection under the lifecycle gate.
Result<StateSnapshot> select_node_blocking(const shell::AppHandle& app, std::string_view node_id);

}  // namespace kiv
