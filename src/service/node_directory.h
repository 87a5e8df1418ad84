#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/rtt_monitor.h"
#include "platform/http_transport.h"
#include "records/node.h"
#include "service/service_error.h"
#include "shell/shell.h"

namespace kiv {

// GET /api/v2/nodes: every node in the service's order. Failures read
// "线路目录暂时不可用" or "线路目录响应无效"; the 426 answer marks a refused
// client version.
ServiceResult<std::vector<NodeEntry>> fetch_node_directory(platform::HttpTransport& transport,
                                                           std::string_view token);

// The round-trip monitor's load source: the directory through the handle's
// transport. Every failure, a refused client version included, gives nothing.
NodeDirectoryFetch monitor_node_directory(shell::AppHandle app);

// POST /api/v2/nodes/config with {"node_id": id}: the node's connection record,
// which must be for that node.
ServiceResult<NodeConfigPayload> fetch_node_config(platform::HttpTransport& transport,
                                                   std::string_view token,
                                                   std::string_view node_id);

// The list_nodes answer: a list or a message passes through; a refused client
// version enters the update-required state (waiting for the lifecycle gate,
// which the command does not hold) and answers its text.
Result<std::vector<NodeEntry>> finish_list_nodes(const shell::AppHandle& app,
                                                 ServiceResult<std::vector<NodeEntry>> listed);

}  // namespace kiv
