#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/node.h"
#include "records/settings.h"

namespace kiv {

// The most the remembered node records may take in settings.json, as
// written: a quarter of what its reader takes (platform::kMaxDataFileBytes),
// and room for the records of the largest node list (kMaxDirectoryNodes) at
// 256 bytes each, where a real record takes about 100.
inline constexpr std::size_t kMaxKnownNodeConfigBytes = 1024 * 1024;

// How the remembered node records were used in this run. Kept in the
// runtime beside the settings and never stored (settings.json holds its
// records in key order); no copy of the settings carries it, so installing
// one cannot undo a note made meanwhile. It decides which records go first
// when they outgrow kMaxKnownNodeConfigBytes.
struct NodeRecordUse {
  struct Note {
    std::uint64_t last_use = 0;  // 0: not used in this run
    // What `counted` takes in settings.json; counted again when the record
    // is no longer that one.
    KnownNodeConfig counted;
    std::size_t written_bytes = 0;
  };
  // By node id; a remembered node without a note was not used in this run.
  std::map<std::string, Note, std::less<>> notes;
  std::uint64_t uses = 0;
  // The node ids of the last node list read in this run; none before.
  std::optional<std::set<std::string>> listed;
};

// Counts the node as used now.
void note_record_use(NodeRecordUse& use, const std::string& node_id);

// Keeps the node ids of a node list just read: their records go last.
void note_listed_nodes(NodeRecordUse& use, const std::vector<NodeEntry>& nodes);

// Forgets the records of `settings` beyond kMaxKnownNodeConfigBytes: first
// those of nodes the last node list did not offer, then the least recently
// used; never the selected node's nor `in_use`'s.
void keep_node_records_within_bound(Settings& settings, NodeRecordUse& use,
                                    std::string_view in_use = {});

}  // namespace kiv
