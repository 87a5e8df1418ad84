#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/account.h"

namespace kiv {

// One node of the directory. Read with the service's snake_case keys;
// written only in the page's camelCase form.
struct NodeEntry {
  std::string node_id;
  std::string display_name;
  std::string line_description;
  std::string accent_token;
  std::uint16_t usage_multiplier_tenths = 0;  // 10 means 1.0
  bool is_default = false;                    // JSON key "default"
  bool selectable = false;
  bool available = false;
  std::string status;
  std::optional<std::string> unavailable_reason;
  std::optional<std::uint8_t> cpu_percent;  // not range-checked beyond 8 bits
  std::optional<std::uint64_t> cpu_sampled_at;

  static Result<NodeEntry> deserialize(const json::Value& v);
  // Page form.
  void serialize(std::string& out) const;
  bool operator==(const NodeEntry&) const = default;
};

// Each element by NodeEntry::deserialize, in the answer's order; one bad
// entry fails the whole list.
Result<std::vector<NodeEntry>> read_node_entries(const json::Value& v);

// A JSON array of page forms ("[]" when empty).
std::string node_list_to_json(const std::vector<NodeEntry>& nodes);

struct NodeDirectoryPayload {
  std::vector<NodeEntry> nodes;

  static Result<NodeDirectoryPayload> deserialize(std::string_view bytes);
  bool operator==(const NodeDirectoryPayload&) const = default;
};

struct NodeConfigPayload {
  RemoteConnection connection;

  static Result<NodeConfigPayload> deserialize(std::string_view bytes);
  bool operator==(const NodeConfigPayload&) const = default;
};

// The connection record last accepted for a node, as kept in settings.json.
struct KnownNodeConfig {
  std::uint64_t config_version = 0;
  std::string server;
  std::string sni;

  static Result<KnownNodeConfig> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const KnownNodeConfig&) const = default;
};

}  // namespace kiv
