#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/update_notice.h"

namespace kiv {

// What the page learns of the whole state; written only, with all 22 keys
// in fixed order and absent values as null.
struct StateSnapshot {
  std::optional<std::uint32_t> rtt_ms;
  std::optional<std::uint8_t> node_load_percent;
  bool activated = false;
  bool reauth_required = false;
  std::string account;
  std::uint64_t used_bytes = 0;
  std::uint64_t quota_bytes = 0;
  std::uint64_t reset_at = 0;
  std::string mode;
  std::string status;
  std::string error;
  std::uint64_t download_bps = 0;
  std::uint64_t upload_bps = 0;
  std::string tip;
  bool account_mode = false;
  bool migration_claimed = false;
  bool can_auto_claim = false;
  std::string migration_error;
  std::string node_id;
  std::string selected_node_id;
  bool update_required = false;
  std::optional<UpdateNotice> update_notice;

  std::string serialize() const;
  bool operator==(const StateSnapshot&) const = default;
};

enum class MacPreference { ShowDock, LaunchAtLogin };

// "showDock" or "launchAtLogin".
std::string_view mac_preference_name(MacPreference preference);

// A JSON string naming the value, or the enumeration's object form (one key
// naming the value, null as its value). The error describes the mismatch.
Result<MacPreference> mac_preference_variant(const json::Value& v);

// The argument `name` of set_macos_preference out of the call's arguments;
// fails with the shell's argument-error text.
Result<MacPreference> read_mac_preference_arg(const json::Value& args);

struct MacPreferences {
  bool show_dock = false;
  bool launch_at_login = false;

  void serialize(std::string& out) const;
  bool operator==(const MacPreferences&) const = default;
};

// "null" when there are none.
std::string mac_preferences_to_json(const std::optional<MacPreferences>& preferences);

}  // namespace kiv
