#pragma once

#include <vector>

#include "common/result.h"
#include "records/node.h"
#include "shell/shell.h"

namespace kiv {

// The body of list_nodes: the signed-in account's node directory, fetched
// with the token copied under the state lock and no lock held while it is
// fetched.
Result<std::vector<NodeEntry>> list_nodes_blocking(const shell::AppHandle& app);

}  // namespace kiv
