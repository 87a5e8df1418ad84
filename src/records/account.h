#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv {

namespace json {
struct Value;
}

// Records of the account service's sign-in and profile answers. Value
// readers take one parsed JSON value; writers append compact JSON.

struct Account {
  std::string display_name;

  static Result<Account> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const Account&) const = default;
};

struct Subscription {
  std::uint64_t used_bytes = 0;
  // 0 means no active plan.
  std::uint64_t quota_bytes = 0;
  // Unix seconds; 0 when no end is known (also when the key was absent).
  std::uint64_t period_end_ts = 0;
  // The service's own texts, kept and written back as they are.
  std::string period_start;
  std::string period_end;

  static Result<Subscription> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const Subscription&) const = default;
};

struct AccountSession {
  std::string token;       // bearer token of the account service
  std::string expires_at;  // the service's text, never compared with the clock

  static Result<AccountSession> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const AccountSession&) const = default;
};

struct Migration {
  bool claimed = false;
  bool can_auto_claim = false;

  static Result<Migration> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const Migration&) const = default;
};

struct Access {
  bool allowed = false;
  std::optional<std::string> reason;

  static Result<Access> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const Access&) const = default;
};

struct Tls {
  std::string sni;

  static Result<Tls> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const Tls&) const = default;
};

// Tunnel parameters as the service sends them; carries no password (the
// device credential is added when it becomes a session's Connection).
struct RemoteConnection {
  std::string server;
  Tls tls;
  std::string node_id;
  std::uint64_t config_version = 0;

  static Result<RemoteConnection> deserialize(const json::Value& v);
  bool operator==(const RemoteConnection&) const = default;
};

// The whole body of a sign-in or profile answer. Its reader checks the
// answer bounds (answer_bounds.h) of every part but `connection` and
// `session`, which some callers ignore: the caller that keeps one checks it
// with check_answer_bounds.
struct V2Payload {
  Account account;
  Subscription subscription;
  RemoteConnection connection;
  std::optional<AccountSession> session;
  std::optional<Migration> migration;
  Access access;

  static Result<V2Payload> deserialize(std::string_view bytes);
  bool operator==(const V2Payload&) const = default;
};

Status check_answer_bounds(const RemoteConnection& connection);
Status check_answer_bounds(const AccountSession& session);

// null gives none; anything else is read as the record.
Result<std::optional<AccountSession>> read_optional_account_session(const json::Value& v);
Result<std::optional<Migration>> read_optional_migration(const json::Value& v);

}  // namespace kiv
