/*
 * Decides whether a fetched connection record may be used for a node, puts it on a copy of the
 * session, and remembers accepted records in the settings. The remembered version, server and SNI
 * are what later validation compares against, so an older or contradictory record is refused.
 * Validation and application change none of their inputs; only remember_node_config writes, and
 * only to the settings and use data it is given.
 */
#include "service/node_records.h"

#include <string>

#include "common/text.h"
#include "records/server_address.h"
#include "service/node_texts.h"

namespace kiv {

Status validate_node_config(const KnownNodeConfigs& known, std::string_view node_id,
                            std::uint64_t config_version, std::string_view server,
                            std::string_view sni) {
  // Trimming serves the blank test only; the comparison further down uses the SNI as received.
  if (node_id.empty() || config_version == 0 || trim_whitespace(sni).empty())
    return fail(std::string(texts::kNodeConfigInvalidAnswer));
  if (auto address = parse_server_address(server); !address)
    return fail(address.error());
  auto entry = known.find(std::string(node_id));
  // The first record seen for a node has nothing to be compared with, so any non-zero version is
  // accepted.
  if (entry == known.end())
    return {};
  const KnownNodeConfig& remembered = entry->second;
  // With version 7 remembered, 6 is a rollback, 7 passes only with the same server and SNI, and 8
  // passes whatever its server is.
  if (config_version < remembered.config_version)
    return fail(std::string(texts::kNodeConfigRollback));
  if (config_version == remembered.config_version &&
      (server != remembered.server || sni != remembered.sni)) {
    return fail(std::string(texts::kNodeConfigConflict));
  }
  return {};
}

Result<Session> apply_node_config(const Session& session, std::string_view requested_node_id,
                                  const RemoteConnection& fetched, const KnownNodeConfigs& known) {
  if (fetched.node_id != requested_node_id)
    return fail(std::string(texts::kNodeConfigMismatch));
  if (auto valid = validate_node_config(known, fetched.node_id, fetched.config_version,
                                        fetched.server, fetched.tls.sni);
      !valid) {
    return fail(valid.error());
  }
  // Everything the record does not carry stays from the clone; the four assignments below are the
  // whole change.
  Session next = session.clone();
  next.connection.server = fetched.server;
  next.connection.tls = fetched.tls;
  next.connection.node_id = fetched.node_id;
  next.connection.config_version = fetched.config_version;
  return next;
}

void remember_node_config(Settings& settings, NodeRecordUse& use, const Connection& connection) {
  if (connection.node_id.empty() || connection.config_version == 0)
    return;
  // try_emplace leaves an existing entry untouched. `inserted` makes sure a new, default-made
  // entry is filled, and an equal version keeps what is stored.
  auto [entry, inserted] = settings.known_node_configs.try_emplace(connection.node_id);
  if (inserted || entry->second.config_version < connection.config_version) {
    entry->second =
        KnownNodeConfig{connection.config_version, connection.server, connection.tls.sni};
  }
  if (settings.selected_node_id.empty())
    settings.selected_node_id = connection.node_id;
  // The use is noted before trimming, so that this node already counts as recently used when
  // records are dropped.
  note_record_use(use, connection.node_id);
  keep_node_records_within_bound(settings, use, connection.node_id);
}

}  // namespace kiv
