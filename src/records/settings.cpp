/*
 * Holds the field tables of Settings, Connection and Session and converts these records to and
 * from JSON. Reading and writing share the tables, so a changed key affects both, and data stored
 * under the old key is no longer found. Reading starts from a default-built record, so an absent
 * optional field keeps its member initialiser.
 */
#include "records/settings.h"

#include "records/record_traits.h"

namespace kiv::json {

using enum Presence;

const RecordSpec<Settings>& RecordTraits<Settings>::spec() {
  // Arrays of 3 to 6 values are read by position, so the optional fields must stay behind the
  // three required ones.
  static const RecordSpec<Settings> s{
      "Settings",
      {field<&Settings::device_id>("device_id"), field<&Settings::mode>("mode"),
       field<&Settings::tip_seen>("tip_seen"),
       field<&Settings::selected_node_id>("selected_node_id", MayBeAbsent),
       field<&Settings::known_node_configs>("known_node_configs", MayBeAbsent),
       field<&Settings::show_dock>("show_dock", MayBeAbsent)},
      3};
  return s;
}

const RecordSpec<Connection>& RecordTraits<Connection>::spec() {
  // Every field is written, so a Connection read without node_id and config_version is written
  // back with "" and 0.
  static const RecordSpec<Connection> s{
      "Connection",
      {field<&Connection::server>("server"), field<&Connection::auth>("auth"),
       field<&Connection::tls>("tls"), field<&Connection::node_id>("node_id", MayBeAbsent),
       field<&Connection::config_version>("config_version", MayBeAbsent)},
      3};
  return s;
}

const RecordSpec<Session>& RecordTraits<Session>::spec() {
  static const RecordSpec<Session> s{
      "Session",
      {field<&Session::account>("account"), field<&Session::subscription>("subscription"),
       field<&Session::connection>("connection"),
       field<&Session::account_session>("account_session", MayBeAbsent),
       field<&Session::migration>("migration", MayBeAbsent),
       field<&Session::access>("access", MayBeAbsent)},
      3};
  return s;
}

}  // namespace kiv::json

namespace kiv {

Settings Settings::defaults(std::string device_id) {
  // The selected node and the known node configs stay empty, as the member initialisers leave
  // them.
  Settings settings;
  settings.device_id = std::move(device_id);
  settings.mode = route_mode::kRule;
  settings.tip_seen = false;
  settings.show_dock = true;
  return settings;
}

Result<Settings> Settings::deserialize(std::string_view bytes) {
  // No field here declares a bound, so read_bounded_document would refuse even a valid document at
  // device_id.
  return json::read_document<Settings>(bytes);
}

std::string settings_to_json(const Settings& settings) {
  return json::to_json(settings);
}

Result<Connection> Connection::deserialize(const json::Value& v) {
  return json::read_record<Connection>(v);
}

void Connection::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<Session> Session::deserialize(std::string_view bytes) {
  return json::read_document<Session>(bytes);
}

std::string Session::serialize() const {
  return json::to_json(*this);
}

}  // namespace kiv
