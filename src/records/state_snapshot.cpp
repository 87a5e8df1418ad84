/*
 * Writes the state snapshot and the macOS preferences as JSON, and reads a preference name out of
 * a command's arguments. Reading runs in layers: the argument reader finds the value, the variant
 * reader checks its JSON form, and the name lookup decides. A failure text from the inner layers
 * is wrapped by the argument reader into the command's own error.
 */
#include "records/state_snapshot.h"

#include "common/argument_error.h"
#include "records/record_traits.h"

namespace kiv::json {

// The spec is built on the first call and shared afterwards. Here, as in the other record specs,
// the number after the field list equals the count of fields listed.
const RecordSpec<MacPreferences>& RecordTraits<MacPreferences>::spec() {
  static const RecordSpec<MacPreferences> s{
      "MacPreferences",
      {field<&MacPreferences::show_dock>("showDock"),
       field<&MacPreferences::launch_at_login>("launchAtLogin")},
      2};
  return s;
}

}  // namespace kiv::json

namespace kiv {

std::string StateSnapshot::serialize() const {
  using json::write_value;
  // The inner block ends the writer's life before `out` is returned. Without it, the writer's
  // destructor would run only after the return value had been formed.
  std::string out;
  {
    json::ObjectWriter o(out);
    // The calls run in the order the keys appear in the output. Nothing derives this list from the
    // struct, so a new member stays out of the JSON until it gets a line here.
    write_value(o.key("rttMs"), rtt_ms);
    write_value(o.key("nodeLoadPercent"), node_load_percent);
    write_value(o.key("activated"), activated);
    write_value(o.key("reauthRequired"), reauth_required);
    write_value(o.key("account"), account);
    write_value(o.key("usedBytes"), used_bytes);
    write_value(o.key("quotaBytes"), quota_bytes);
    write_value(o.key("resetAt"), reset_at);
    write_value(o.key("mode"), mode);
    write_value(o.key("status"), status);
    write_value(o.key("error"), error);
    write_value(o.key("downloadBps"), download_bps);
    write_value(o.key("uploadBps"), upload_bps);
    write_value(o.key("tip"), tip);
    write_value(o.key("accountMode"), account_mode);
    write_value(o.key("migrationClaimed"), migration_claimed);
    write_value(o.key("canAutoClaim"), can_auto_claim);
    write_value(o.key("migrationError"), migration_error);
    write_value(o.key("nodeId"), node_id);
    write_value(o.key("selectedNodeId"), selected_node_id);
    write_value(o.key("updateRequired"), update_required);
    write_value(o.key("updateNotice"), update_notice);
  }
  return out;
}

namespace {

constexpr std::string_view kCommand = "set_macos_preference";
constexpr std::string_view kNameKey = "name";
// The names are spelled out by hand, so a further preference must be added here as well as in both
// name lookups and the record spec.
constexpr std::string_view kExpected = "expected one of `showDock`, `launchAtLogin`";

// The comparison is exact, so "showdock" names nothing.
std::optional<MacPreference> preference_named(std::string_view text) {
  if (text == "showDock")
    return MacPreference::ShowDock;
  if (text == "launchAtLogin")
    return MacPreference::LaunchAtLogin;
  return std::nullopt;
}

std::unexpected<std::string> unknown_variant(std::string_view text) {
  return fail("unknown variant `" + std::string(text) + "`, " + std::string(kExpected));
}

std::unexpected<std::string> invalid_type(json::Kind kind) {
  return fail(std::string("invalid type: ") + json::kind_name(kind) + ", " +
              std::string(kExpected));
}

}  // namespace

// Whatever is not ShowDock answers "launchAtLogin", so a further enumerator needs a branch of its
// own.
std::string_view mac_preference_name(MacPreference preference) {
  return preference == MacPreference::ShowDock ? "showDock" : "launchAtLogin";
}

Result<MacPreference> mac_preference_variant(const json::Value& v) {
  if (v.kind == json::Kind::String) {
    if (auto p = preference_named(v.text))
      return *p;
    return unknown_variant(v.text);
  }
  // The enumeration's object form: {"showDock":null}.
  if (v.kind == json::Kind::Object && v.members.size() == 1) {
    const auto& [key, value] = v.members.front();
    // The key is judged before its value, so {"dock":1} is reported as an unknown variant and not
    // as a wrong type.
    auto p = preference_named(key);
    if (!p)
      return unknown_variant(key);
    if (value.kind != json::Kind::Null) {
      return fail(std::string("invalid type: ") + json::kind_name(value.kind) +
                  ", expected null for variant `" + key + "`");
    }
    return *p;
  }
  // An object with no member or with several also ends here, as do numbers, booleans, arrays and
  // null.
  return invalid_type(v.kind);
}

Result<MacPreference> read_mac_preference_arg(const json::Value& args) {
  const json::Value* name = nullptr;
  if (args.kind == json::Kind::Object) {
    // The loop runs on after a match, so the last of several `name` members counts. Arguments that
    // are not an object leave the pointer null and are reported as a missing argument.
    for (const auto& [key, value] : args.members) {
      if (key == kNameKey)
        name = &value;
    }
  }
  if (!name)
    return fail(invalid_args_text(kCommand, kNameKey, missing_arg_reason(kNameKey)));
  auto preference = mac_preference_variant(*name);
  if (!preference)
    return fail(invalid_args_text(kCommand, kNameKey, preference.error()));
  return preference;
}

void MacPreferences::serialize(std::string& out) const {
  json::write_record(out, *this);
}

std::string mac_preferences_to_json(const std::optional<MacPreferences>& preferences) {
  return json::to_json(preferences);
}

}  // namespace kiv
