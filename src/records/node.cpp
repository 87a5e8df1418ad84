/*
 * Ties the node records to JSON through static field tables, which drive reading, the bound checks
 * and, for KnownNodeConfig, writing. A NodeEntry is read by its table but written by hand under
 * other keys, so its own deserialize cannot read the written object back. The two payloads arrive
 * as whole documents and are held to their bounds, while NodeEntry::deserialize and
 * KnownNodeConfig::deserialize take an already parsed value and check none.
 */
#include "records/node.h"

#include "records/answer_bounds.h"
#include "records/record_traits.h"

namespace kiv::json {

using enum Presence;
constexpr std::size_t kText = kMaxAnswerTextBytes;

const RecordSpec<NodeEntry>& RecordTraits<NodeEntry>::spec() {
  // The array form goes by position and needs at least 10 values, so it must reach
  // unavailable_reason, which an object may leave out; 9 values fail with "invalid length".
  // Reordering the fields changes what such an array means.
  static const RecordSpec<NodeEntry> s{
      "NodeEntry",
      {field<&NodeEntry::node_id>("node_id").at_most(kMaxNodeIdBytes),
       field<&NodeEntry::display_name>("display_name").at_most(kText),
       field<&NodeEntry::line_description>("line_description").at_most(kText),
       field<&NodeEntry::accent_token>("accent_token").at_most(kText),
       field<&NodeEntry::usage_multiplier_tenths>("usage_multiplier_tenths"),
       field<&NodeEntry::is_default>("default"), field<&NodeEntry::selectable>("selectable"),
       field<&NodeEntry::available>("available"),
       field<&NodeEntry::status>("status").at_most(kText),
       field<&NodeEntry::unavailable_reason>("unavailable_reason", MayBeAbsent).at_most(kText),
       field<&NodeEntry::cpu_percent>("cpu_percent", MayBeAbsent),
       field<&NodeEntry::cpu_sampled_at>("cpu_sampled_at", MayBeAbsent)},
      10};
  return s;
}

const RecordSpec<NodeDirectoryPayload>& RecordTraits<NodeDirectoryPayload>::spec() {
  // This bound counts elements only. The check then goes into each entry and applies the text
  // bounds of the NodeEntry table.
  static const RecordSpec<NodeDirectoryPayload> s{
      "NodeDirectoryPayload",
      {field<&NodeDirectoryPayload::nodes>("nodes").at_most(kMaxDirectoryNodes)},
      1};
  return s;
}

const RecordSpec<NodeConfigPayload>& RecordTraits<NodeConfigPayload>::spec() {
  // A record member needs no bound of its own: check_bound hands it to check_record, which uses
  // that record's table.
  static const RecordSpec<NodeConfigPayload> s{
      "NodeConfigPayload", {field<&NodeConfigPayload::connection>("connection")}, 1};
  return s;
}

const RecordSpec<KnownNodeConfig>& RecordTraits<KnownNodeConfig>::spec() {
  // The two texts declare no bound, so check_record would refuse this record; read_record, used
  // below, does not run that check.
  static const RecordSpec<KnownNodeConfig> s{
      "KnownNodeConfig",
      {field<&KnownNodeConfig::config_version>("config_version"),
       field<&KnownNodeConfig::server>("server"), field<&KnownNodeConfig::sni>("sni")},
      3};
  return s;
}

}  // namespace kiv::json

namespace kiv {

Result<NodeEntry> NodeEntry::deserialize(const json::Value& v) {
  return json::read_record<NodeEntry>(v);
}

void NodeEntry::serialize(std::string& out) const {
  using json::write_value;
  // Does not use the field table, so a new field must be added both there and here to be read and
  // written.
  json::ObjectWriter o(out);
  write_value(o.key("nodeId"), node_id);
  write_value(o.key("displayName"), display_name);
  write_value(o.key("lineDescription"), line_description);
  write_value(o.key("accentToken"), accent_token);
  write_value(o.key("usageMultiplierTenths"), usage_multiplier_tenths);
  write_value(o.key("default"), is_default);
  write_value(o.key("selectable"), selectable);
  write_value(o.key("available"), available);
  write_value(o.key("status"), status);
  write_value(o.key("unavailableReason"), unavailable_reason);
  write_value(o.key("cpuPercent"), cpu_percent);
  write_value(o.key("cpuSampledAt"), cpu_sampled_at);
}

Result<std::vector<NodeEntry>> read_node_entries(const json::Value& v) {
  return json::read_value<std::vector<NodeEntry>>(v);
}

std::string node_list_to_json(const std::vector<NodeEntry>& nodes) {
  // Relies on the Codec<NodeEntry> from record_traits.h; the general record codec would write the
  // table's snake_case keys.
  return json::to_json(nodes);
}

Result<NodeDirectoryPayload> NodeDirectoryPayload::deserialize(std::string_view bytes) {
  return json::read_bounded_document<NodeDirectoryPayload>(bytes);
}

Result<NodeConfigPayload> NodeConfigPayload::deserialize(std::string_view bytes) {
  return json::read_bounded_document<NodeConfigPayload>(bytes);
}

Result<KnownNodeConfig> KnownNodeConfig::deserialize(const json::Value& v) {
  return json::read_record<KnownNodeConfig>(v);
}

void KnownNodeConfig::serialize(std::string& out) const {
  json::write_record(out, *this);
}

}  // namespace kiv
