#include "service/node_records.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "records/json/write.h"
#include "records/server_address.h"
#include "service/node_texts.h"

namespace kiv {
namespace {

// What one record adds to settings.json: its key, a colon, the record and
// a comma, written as the settings writer writes them. Counted once for
// each record: this runs over every record at each use of a node.
std::size_t written_bytes(NodeRecordUse::Note& note, const std::string& node_id,
                          const KnownNodeConfig& record) {
  if (note.written_bytes == 0 || note.counted != record) {
    std::string written;
    json::write_string(written, node_id);
    record.serialize(written);
    note.counted = record;
    note.written_bytes = written.size() + 2;
  }
  return note.written_bytes;
}

// A remembered record that may be forgotten.
struct Candidate {
  bool listed;
  std::uint64_t last_use;
  const std::string* node_id;
};

// Oldest first: the records of nodes the last list did not offer, then the
// rest; within each, those not used in this run (in key order), then the
// least recently used.
void sort_oldest_first(std::vector<Candidate>& candidates) {
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.listed != b.listed ? b.listed : a.last_use < b.last_use;
  });
}

void keep_within_bound(Settings& settings, const std::string& in_use) {
  auto& known = settings.known_node_configs;
  NodeRecordUse& use = settings.record_use;
  // One walk over the records and their notes, both in key order: a note
  // without its record goes (a sign-out forgets the records only), a
  // record without a note gets one.
  std::size_t total = 0;
  std::vector<Candidate> candidates;
  auto note = use.notes.begin();
  for (const auto& [node_id, record] : known) {
    while (note != use.notes.end() && note->first < node_id)
      note = use.notes.erase(note);
    if (note == use.notes.end() || note->first != node_id)
      note = use.notes.emplace_hint(note, node_id, NodeRecordUse::Note{});
    total += written_bytes(note->second, node_id, record);
    candidates.push_back(
        {use.listed && use.listed->contains(node_id), note->second.last_use, &node_id});
    ++note;
  }
  use.notes.erase(note, use.notes.end());
  if (total <= kMaxKnownNodeConfigBytes)
    return;
  sort_oldest_first(candidates);
  for (const Candidate& candidate : candidates) {
    if (total <= kMaxKnownNodeConfigBytes)
      break;
    const std::string& node_id = *candidate.node_id;
    if (node_id == in_use || node_id == settings.selected_node_id)
      continue;
    auto forgotten = use.notes.find(node_id);
    total -= forgotten->second.written_bytes;
    use.notes.erase(forgotten);
    known.erase(known.find(node_id));  // last: it holds the text `node_id` refers to
  }
}

}  // namespace

Status validate_node_config(const KnownNodeConfigs& known, std::string_view node_id,
                            std::uint64_t config_version, std::string_view server,
                            std::string_view sni) {
  if (node_id.empty() || config_version == 0 || trim_whitespace(sni).empty())
    return fail(std::string(texts::kNodeConfigInvalidAnswer));
  if (auto address = parse_server_address(server); !address)
    return fail(address.error());
  auto entry = known.find(std::string(node_id));
  if (entry == known.end())
    return {};
  const KnownNodeConfig& remembered = entry->second;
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
  Session next = session.clone();
  next.connection.server = fetched.server;
  next.connection.tls = fetched.tls;
  next.connection.node_id = fetched.node_id;
  next.connection.config_version = fetched.config_version;
  return next;
}

void remember_node_config(Settings& settings, const Connection& connection) {
  if (connection.node_id.empty() || connection.config_version == 0)
    return;
  auto [entry, inserted] = settings.known_node_configs.try_emplace(connection.node_id);
  if (inserted || entry->second.config_version < connection.config_version) {
    entry->second =
        KnownNodeConfig{connection.config_version, connection.server, connection.tls.sni};
  }
  if (settings.selected_node_id.empty())
    settings.selected_node_id = connection.node_id;
  NodeRecordUse& use = settings.record_use;
  use.notes[connection.node_id].last_use = ++use.uses;
  keep_within_bound(settings, connection.node_id);
}

void note_listed_nodes(Settings& settings, const std::vector<NodeEntry>& nodes) {
  auto& listed = settings.record_use.listed.emplace();
  for (const NodeEntry& node : nodes)
    listed.insert(node.node_id);
}

}  // namespace kiv
