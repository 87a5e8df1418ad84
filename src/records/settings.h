#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/account.h"
#include "records/node.h"

namespace kiv {

// The route mode words of Settings::mode.
namespace route_mode {
inline constexpr std::string_view kRule = "rule";
inline constexpr std::string_view kGlobal = "global";
inline constexpr std::string_view kStrict = "strict";
}  // namespace route_mode

// The whole content of settings.json.
struct Settings {
  std::string device_id;
  // Any text is read; the mode switch validates new modes.
  std::string mode{route_mode::kRule};
  bool tip_seen = false;
  std::string selected_node_id;  // empty: none chosen
  // Keyed by node id, held and written in ascending byte order.
  std::map<std::string, KnownNodeConfig> known_node_configs;
  // Unused on this platform; carried through unchanged.
  bool show_dock = true;

  // Settings for a start without usable stored ones.
  static Settings defaults(std::string device_id);
  // The bytes of settings.json: exactly one JSON value.
  static Result<Settings> deserialize(std::string_view bytes);
  Settings clone() const { return *this; }
  bool operator==(const Settings&) const = default;
};

// Compact JSON with all six keys; cannot fail.
std::string settings_to_json(const Settings& settings);

// A session's tunnel parameters: the service's RemoteConnection plus the
// tunnel password, which is the device credential.
struct Connection {
  std::string server;
  std::string auth;
  Tls tls;
  std::string node_id;               // empty when unknown
  std::uint64_t config_version = 0;  // 0 when unknown

  static Result<Connection> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const Connection&) const = default;
};

// The saved sign-in: the plain JSON kept in session.bin.
struct Session {
  Account account;
  Subscription subscription;
  Connection connection;
  std::optional<AccountSession> account_session;
  Migration migration;                                     // absent: not claimed
  Access access{.allowed = true, .reason = std::nullopt};  // absent: allowed

  static Result<Session> deserialize(std::string_view bytes);
  std::string serialize() const;
  // Every field of every nested record; tells whether the saved session
  // changed while a routine worked outside the state lock.
  static bool eq(const Session& a, const Session& b) { return a == b; }
  Session clone() const { return *this; }
  bool operator==(const Session&) const = default;
};

// Has an account session whose migration is claimed: only then may the
// client talk to the service for this account without a new sign-in.
inline bool has_claimed_account_session(const Session& session) {
  return session.account_session.has_value() && session.migration.claimed;
}

}  // namespace kiv
