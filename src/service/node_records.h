#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/account.h"
#include "records/node.h"
#include "records/settings.h"

namespace kiv {

using KnownNodeConfigs = std::map<std::string, KnownNodeConfig>;

// Whether a fetched record may replace what is remembered for its node: a
// node's version only moves forward, and one version means one record.
Status validate_node_config(const KnownNodeConfigs& known, std::string_view node_id,
                            std::uint64_t config_version, std::string_view server,
                            std::string_view sni);

// A copy of `session` on the fetched record; the tunnel password stays the
// session's own. `session` is not changed.
Result<Session> apply_node_config(const Session& session, std::string_view requested_node_id,
                                  const RemoteConnection& fetched, const KnownNodeConfigs& known);

// The most the remembered node records may take in settings.json, as
// written: a quarter of what its reader takes (platform::kMaxDataFileBytes),
// and room for the records of the largest node list (kMaxDirectoryNodes) at
// 256 bytes each, where a real record takes about 100.
inline constexpr std::size_t kMaxKnownNodeConfigBytes = 1024 * 1024;

// Remembers the connection's record for its node (only moving forward),
// counts the node as used now and selects it when none is selected. A
// connection without node id or version changes nothing. Records beyond
// kMaxKnownNodeConfigBytes are forgotten, first those of nodes the last node
// list did not offer, then the least recently used; never the selected
// node's nor this one. In memory only.
void remember_node_config(Settings& settings, const Connection& connection);

// Keeps the node ids of a node list just read: their records go last.
void note_listed_nodes(Settings& settings, const std::vector<NodeEntry>& nodes);

}  // namespace kiv
