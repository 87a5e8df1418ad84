#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/account.h"
#include "records/node.h"
#include "records/settings.h"
#include "storage/node_record_use.h"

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

// Remembers the connection's record for its node (only moving forward),
// counts the node as used now in `use` and selects it when none is
// selected. A connection without node id or version changes nothing.
// Records beyond kMaxKnownNodeConfigBytes are forgotten, first those of
// nodes the last node list did not offer, then the least recently used;
// never the selected node's nor this one. In memory only.
void remember_node_config(Settings& settings, NodeRecordUse& use, const Connection& connection);

}  // namespace kiv
