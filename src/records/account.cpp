/*
 * Describes the records of the account service's answers as tables that pair a member with its
 * JSON key, whether that key may be absent and, for texts, the longest length. The functions in
 * the second half hand their record type to the shared json templates, which find the table
 * through RecordTraits. A member added to a record therefore needs an entry in its table here as
 * well. RemoteConnection and V2Payload can be read but have no writer.
 */
#include "records/account.h"

#include "records/answer_bounds.h"
#include "records/record_traits.h"

namespace kiv::json {

using enum Presence;
// For fields without a tighter limit of their own; the server, node id and server name use other
// constants.
constexpr std::size_t kText = kMaxAnswerTextBytes;

// The table is built on the first call and shared by later ones. A function-local static is
// initialised once even when threads race for it, so the returned reference can be kept. The other
// tables work the same way.
const RecordSpec<Account>& RecordTraits<Account>::spec() {
  static const RecordSpec<Account> s{
      "Account", {field<&Account::display_name>("display_name").at_most(kText)}, 1};
  return s;
}

// An answer without period_end_ts is still accepted, and the member then holds its initial 0. The
// other four keys have no such mark.
const RecordSpec<Subscription>& RecordTraits<Subscription>::spec() {
  static const RecordSpec<Subscription> s{
      "Subscription",
      {field<&Subscription::used_bytes>("used_bytes"),
       field<&Subscription::quota_bytes>("quota_bytes"),
       field<&Subscription::period_end_ts>("period_end_ts", MayBeAbsent),
       field<&Subscription::period_start>("period_start").at_most(kText),
       field<&Subscription::period_end>("period_end").at_most(kText)},
      5};
  return s;
}

// V2Payload leaves these two bounds to the caller that keeps the session, so they take effect
// there through check_answer_bounds.
const RecordSpec<AccountSession>& RecordTraits<AccountSession>::spec() {
  static const RecordSpec<AccountSession> s{
      "AccountSession",
      {field<&AccountSession::token>("token").at_most(kText),
       field<&AccountSession::expires_at>("expires_at").at_most(kText)},
      2};
  return s;
}

const RecordSpec<Migration>& RecordTraits<Migration>::spec() {
  static const RecordSpec<Migration> s{
      "Migration",
      {field<&Migration::claimed>("claimed"), field<&Migration::can_auto_claim>("can_auto_claim")},
      2};
  return s;
}

// {"allowed":true} is a complete record and leaves reason empty; a reason that is present is held
// to kText.
const RecordSpec<Access>& RecordTraits<Access>::spec() {
  static const RecordSpec<Access> s{"Access",
                                    {field<&Access::allowed>("allowed"),
                                     field<&Access::reason>("reason", MayBeAbsent).at_most(kText)},
                                    1};
  return s;
}

// The limit is 253 bytes, far below kText, so a name of 254 bytes is already over it.
const RecordSpec<Tls>& RecordTraits<Tls>::spec() {
  static const RecordSpec<Tls> s{"Tls", {field<&Tls::sni>("sni").at_most(kMaxServerNameBytes)}, 1};
  return s;
}

const RecordSpec<RemoteConnection>& RecordTraits<RemoteConnection>::spec() {
  // An "auth" key from the service is skipped like any other unknown key.
  static const RecordSpec<RemoteConnection> s{
      "RemoteConnection",
      {field<&RemoteConnection::server>("server").at_most(kMaxServerBytes),
       field<&RemoteConnection::tls>("tls"),
       field<&RemoteConnection::node_id>("node_id").at_most(kMaxNodeIdBytes),
       field<&RemoteConnection::config_version>("config_version")},
      4};
  return s;
}

// A caller that ignores connection or session should not fail because of their size, hence
// checked_by_keeper on both. Without that mark an oversized session would fail the whole answer
// even where nobody uses it.
const RecordSpec<V2Payload>& RecordTraits<V2Payload>::spec() {
  static const RecordSpec<V2Payload> s{
      "V2Payload",
      {field<&V2Payload::account>("account"), field<&V2Payload::subscription>("subscription"),
       field<&V2Payload::connection>("connection").checked_by_keeper(),
       field<&V2Payload::session>("session", MayBeAbsent).checked_by_keeper(),
       field<&V2Payload::migration>("migration", MayBeAbsent), field<&V2Payload::access>("access")},
      6};
  return s;
}

}  // namespace kiv::json

namespace kiv {

Result<Account> Account::deserialize(const json::Value& v) {
  return json::read_record<Account>(v);
}
void Account::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<Subscription> Subscription::deserialize(const json::Value& v) {
  return json::read_record<Subscription>(v);
}
void Subscription::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<AccountSession> AccountSession::deserialize(const json::Value& v) {
  return json::read_record<AccountSession>(v);
}
void AccountSession::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<Migration> Migration::deserialize(const json::Value& v) {
  return json::read_record<Migration>(v);
}
void Migration::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<Access> Access::deserialize(const json::Value& v) {
  return json::read_record<Access>(v);
}
void Access::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<Tls> Tls::deserialize(const json::Value& v) {
  return json::read_record<Tls>(v);
}
void Tls::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<RemoteConnection> RemoteConnection::deserialize(const json::Value& v) {
  return json::read_record<RemoteConnection>(v);
}

// Takes the raw bytes of a whole document, where the other readers take a value that is already
// parsed.
Result<V2Payload> V2Payload::deserialize(std::string_view bytes) {
  return json::read_bounded_document<V2Payload>(bytes);
}

Status check_answer_bounds(const RemoteConnection& connection) {
  return json::check_record(connection);
}

Status check_answer_bounds(const AccountSession& session) {
  return json::check_record(session);
}

// Asking for the optional type selects Codec<std::optional<T>>, which turns null into an empty
// result before the record's own reader is reached.
Result<std::optional<AccountSession>> read_optional_account_session(const json::Value& v) {
  return json::read_value<std::optional<AccountSession>>(v);
}

Result<std::optional<Migration>> read_optional_migration(const json::Value& v) {
  return json::read_value<std::optional<Migration>>(v);
}

}  // namespace kiv
