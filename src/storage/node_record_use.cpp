#include "storage/node_record_use.h"

#include <algorithm>

#include "records/json/write.h"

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

}  // namespace

void note_record_use(NodeRecordUse& use, const std::string& node_id) {
  use.notes[node_id].last_use = ++use.uses;
}

void note_listed_nodes(NodeRecordUse& use, const std::vector<NodeEntry>& nodes) {
  auto& listed = use.listed.emplace();
  for (const NodeEntry& node : nodes)
    listed.insert(node.node_id);
}

void keep_node_records_within_bound(Settings& settings, NodeRecordUse& use,
                                    std::string_view in_use) {
  auto& known = settings.known_node_configs;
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

}  // namespace kiv
