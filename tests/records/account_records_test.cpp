/*
 * Runs the readers and writers of the account records on small JSON texts and compares the
 * outcome. The top-level tests build a payload from four constant member fragments, swap, drop or
 * add one part, and pass the text to V2Payload::deserialize. Tests of the nested records first
 * turn text into a json::Value with parse and hand that to the record's own deserialize. The last
 * two tests go the other way, from a record to its written JSON and back. The fragments are
 * constants, so the tests share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "record_test_support.h"
#include "records/account.h"

namespace kiv {
namespace {

using testing::parse;
using testing::ReadCase;

// These fragments are members without outer braces, a key and its value, so that payload can join
// them with commas in whatever selection a case needs.
const std::string kAccount = R"("account":{"display_name":"李雷"})";
// This is the one fragment that includes period_end_ts; cases that leave it out or make it null
// write their own members through with_subscription.
const std::string kSubscription =
    R"("subscription":{"used_bytes":1,"quota_bytes":2,"period_end_ts":3,)"
    R"("period_start":"s","period_end":"e"})";
const std::string kConnection =
    R"("connection":{"server":"h:443","tls":{"sni":"h"},"node_id":"n1","config_version":7})";
const std::string kAccess = R"("access":{"allowed":true})";

// Builds the top-level object from the parts in argument order. An empty string leaves its part
// out together with its comma, which is how the table drops a required key and still gets
// well-formed JSON, so a refusal comes from the record reader and not from the syntax.
std::string payload(const std::string& account, const std::string& subscription,
                    const std::string& connection, const std::string& access,
                    const std::string& extra = "") {
  std::string out = "{";
  for (const std::string* part : {&account, &subscription, &connection, &access, &extra}) {
    if (part->empty())
      continue;
    // A size of 1 means only the opening brace has been written, so no comma is due yet. With an
    // empty account, the subscription comes first and the text starts {"subscription": rather than
    // {,"subscription":.
    if (out.size() > 1)
      out += ',';
    out += *part;
  }
  return out + "}";
}

// A complete payload with extra members at the end; an empty extra gives the plain valid one.
std::string with(const std::string& extra) {
  return payload(kAccount, kSubscription, kConnection, kAccess, extra);
}

// Takes only what stands between the braces of the subscription, unlike with_access below, which
// takes the whole member with its key.
std::string with_subscription(const std::string& members) {
  return payload(kAccount, R"("subscription":{)" + members + "}", kConnection, kAccess);
}

// Expects the key as well as the value, so a case can also make the whole access value null.
std::string with_access(const std::string& access) {
  return payload(kAccount, kSubscription, kConnection, access);
}

// One change per case against a payload that reads, so a wrong result points to the rule named in
// the case. An absent session or migration is accepted and so is null, but an object there must be
// complete.
TEST(V2Payload, ReaderTable) {
  // The two required period texts, kept apart so the subscription cases vary nothing but the
  // numbers.
  const std::string period = R"("period_start":"s","period_end":"e")";
  // In the array form a position stands for a key, so nothing in the middle can be left out:
  // session and migration come before access and need a null each. Six elements read; the
  // four-element array puts [true] where the session belongs and fails.
  const ReadCase cases[] = {
      {"complete", with(""), true},
      {"trailing white space", with("") + " \r\n\t", true},
      {"second value after the first", with("") + "{}", false},
      {"session null", with(R"("session":null)"), true},
      {"session empty object", with(R"("session":{})"), false},
      {"migration null", with(R"("migration":null)"), true},
      {"migration missing a flag", with(R"("migration":{"claimed":true})"), false},
      {"account missing", payload("", kSubscription, kConnection, kAccess), false},
      {"subscription missing", payload(kAccount, "", kConnection, kAccess), false},
      {"connection missing", payload(kAccount, kSubscription, "", kAccess), false},
      {"access missing", payload(kAccount, kSubscription, kConnection, ""), false},
      {"access null", with_access(R"("access":null)"), false},
      {"allowed as string", with_access(R"("access":{"allowed":"true"})"), false},
      {"allowed as number", with_access(R"("access":{"allowed":1})"), false},
      {"allowed null", with_access(R"("access":{"allowed":null})"), false},
      {"reason null", with_access(R"("access":{"allowed":false,"reason":null})"), true},
      {"period_end_ts absent", with_subscription(R"("used_bytes":1,"quota_bytes":2,)" + period),
       true},
      {"period_end_ts null",
       with_subscription(R"("used_bytes":1,"quota_bytes":2,"period_end_ts":null,)" + period),
       false},
      {"used_bytes twice",
       with_subscription(R"("used_bytes":1,"used_bytes":1,"quota_bytes":2,)" + period), false},
      {"used_bytes twice, once escaped",
       with_subscription(R"("used_bytes":1,"\u0075sed_bytes":1,"quota_bytes":2,)" + period), false},
      {"auth and unknown nested values in connection",
       payload(kAccount, kSubscription,
               R"("connection":{"server":"h:443","auth":"x","extra":{"a":[1,{"b":null}]},)"
               R"("tls":{"sni":"h","more":[[]]},"node_id":"n1","config_version":7})",
               kAccess),
       true},
      {"bad tls inside connection",
       payload(kAccount, kSubscription,
               R"("connection":{"server":"h","tls":{"sni":5},"node_id":"n","config_version":1})",
               kAccess),
       false},
      {"session without token", with(R"("session":{"expires_at":"x"})"), false},
      {"keys in another order",
       "{" + kAccess + "," + kConnection + "," + kSubscription + "," + kAccount + "}", true},
      {"unknown top-level key", with(R"("server_time":[1,2,{"x":{}}])"), true},
      {"array of all six",
       R"([{"display_name":"a"},[1,2,3,"s","e"],["h",["h"],"n",1],null,null,[true]])", true},
      {"array without session and migration",
       R"([{"display_name":"a"},[1,2,3,"s","e"],["h",["h"],"n",1],[true]])", false},
      {"not an object", R"("payload")", false},
  };
  for (const auto& c : cases) {
    auto read = V2Payload::deserialize(c.json);
    // The reader's error is appended only when the read failed; asking a successful result for its
    // error would not be valid.
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

// The table above looks only at success or failure. Here the values are compared, with distinct
// ones such as 1, 2 and 3, so two swapped fields of the same type would show.
TEST(V2Payload, ReadsEveryFieldIntoPlace) {
  auto read = V2Payload::deserialize(
      with(R"("session":{"token":"t","expires_at":"x"},"migration":{"claimed":true,)"
           R"("can_auto_claim":false})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  // The nested records are filled by position, so this initializer depends on the declaration
  // order of their fields.
  const V2Payload expected{
      .account = {"李雷"},
      .subscription = {1, 2, 3, "s", "e"},
      .connection = {"h:443", {"h"}, "n1", 7},
      .session = AccountSession{"t", "x"},
      .migration = Migration{true, false},
      .access = {true, std::nullopt},
  };
  EXPECT_EQ(*read, expected);
}

TEST(V2Payload, AbsentOrNullOptionalsAreNone) {
  // The first pass leaves both keys out, the second gives them as null; both must end in the same
  // empty optionals. The access fragment has no reason, so that one is absent in both passes.
  for (const std::string& extra :
       {std::string(), std::string(R"("session":null,"migration":null)")}) {
    auto read = V2Payload::deserialize(with(extra));
    ASSERT_TRUE(read.has_value()) << extra;
    EXPECT_FALSE(read->session.has_value()) << extra;
    EXPECT_FALSE(read->migration.has_value()) << extra;
    EXPECT_FALSE(read->access.reason.has_value()) << extra;
  }
  // An unknown key inside the connection is skipped without disturbing its neighbours: the record
  // compares equal to one built from the four known fields alone.
  auto unknown_auth = V2Payload::deserialize(payload(
      kAccount, kSubscription,
      R"("connection":{"server":"s","auth":"secret","tls":{"sni":"h"},"node_id":"n","config_version":1})",
      kAccess));
  ASSERT_TRUE(unknown_auth.has_value());
  EXPECT_EQ(unknown_auth->connection, (RemoteConnection{"s", {"h"}, "n", 1}));
}

// The accepted range is 0 to 2^64 - 1, written in plain digits. One beyond must be refused rather
// than wrap to 0, and 1.0 or 1e3 are refused although their values are whole.
TEST(Subscription, IntegerWidthIsSixtyFourBits) {
  // Starts with a comma and ends with the closing brace, so the case's raw text lands directly
  // after "used_bytes": and can be any JSON token.
  const std::string rest = R"(,"quota_bytes":0,"period_start":"","period_end":""})";
  const ReadCase cases[] = {
      {"zero", "0", true},
      {"largest", "18446744073709551615", true},
      {"one beyond", "18446744073709551616", false},
      {"negative", "-1", false},
      {"negative zero", "-0", false},
      {"fraction", "1.5", false},
      {"whole fraction", "1.0", false},
      {"exponent", "1e3", false},
      {"string", R"("1")", false},
      {"boolean", "true", false},
  };
  for (const auto& c : cases) {
    auto read = Subscription::deserialize(parse(R"({"used_bytes":)" + c.json + rest));
    EXPECT_EQ(read.has_value(), c.ok) << c.name;
  }
  // Acceptance alone would not show lost precision: a detour through double would round this
  // number up to 2^64.
  auto largest = Subscription::deserialize(parse(R"({"used_bytes":18446744073709551615)" + rest));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->used_bytes, 18446744073709551615u);
  // The text has no period_end_ts, so the field keeps its default of 0.
  EXPECT_EQ(largest->period_end_ts, 0u);
}

TEST(AccountRecords, ArrayForms) {
  // The lambdas below capture nothing and so convert to this plain function pointer, which lets
  // one table hold readers of different record types.
  struct Case {
    const char* name;
    bool (*read)(const json::Value&);
    const char* json;
    bool ok;
  };
  auto access = [](const json::Value& v) { return Access::deserialize(v).has_value(); };
  auto tls = [](const json::Value& v) { return Tls::deserialize(v).has_value(); };
  auto subscription = [](const json::Value& v) { return Subscription::deserialize(v).has_value(); };
  auto migration = [](const json::Value& v) { return Migration::deserialize(v).has_value(); };
  auto session = [](const json::Value& v) { return AccountSession::deserialize(v).has_value(); };
  auto remote = [](const json::Value& v) { return RemoteConnection::deserialize(v).has_value(); };
  // Access may stop after allowed because reason is its last field. Subscription cannot drop
  // period_end_ts here, although the object form can, since the texts after it would move one
  // position forward.
  const Case cases[] = {
      {"Access of allowed only", access, "[true]", true},
      {"Access with reason", access, R"([false,"disabled"])", true},
      {"Access one too many", access, R"([false,null,1])", false},
      {"Access empty", access, "[]", false},
      {"Tls of one string", tls, R"(["x"])", true},
      {"Tls one too many", tls, R"(["x","y"])", false},
      {"Subscription in full", subscription, R"([1,2,3,"s","e"])", true},
      {"Subscription without period_end_ts", subscription, R"([1,2,"s","e"])", false},
      {"Migration in full", migration, "[true,false]", true},
      {"Migration short", migration, "[true]", false},
      {"AccountSession in full", session, R"(["t","x"])", true},
      {"AccountSession short", session, R"(["t"])", false},
      {"RemoteConnection in full", remote, R"(["h",["h"],"n",1])", true},
      {"RemoteConnection short", remote, R"(["h",["h"],"n"])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(parse(c.json)), c.ok) << c.name;

  auto one = Access::deserialize(parse("[true]"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (Access{true, std::nullopt}));
}

// Two levels of result: the outer one tells whether the read succeeded, the inner one whether a
// record was there. Null is a success holding nothing, while an incomplete object is a failure and
// must not pass for none.
TEST(AccountRecords, OptionalReaders) {
  auto none = read_optional_account_session(parse("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto some = read_optional_account_session(parse(R"({"token":"t","expires_at":"x"})"));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(*some, (AccountSession{"t", "x"}));
  EXPECT_FALSE(read_optional_account_session(parse("{}")).has_value());

  auto no_migration = read_optional_migration(parse("null"));
  ASSERT_TRUE(no_migration.has_value());
  EXPECT_FALSE(no_migration->has_value());
  EXPECT_FALSE(read_optional_migration(parse(R"({"claimed":true})")).has_value());
}

TEST(AccountRecords, WrittenForms) {
  struct Case {
    std::string written;
    const char* expected;
  };
  // A generic lambda, so records of unrelated types go through the same call and end up as strings
  // in one table.
  auto write = [](const auto& record) {
    std::string out;
    record.serialize(out);
    return out;
  };
  // An empty reason is written as null and a zero period_end_ts as 0, not left out. The expected
  // texts are raw strings, so \" and \n in them are the two-character escapes of the output; the
  // Chinese character stays as plain UTF-8.
  const Case cases[] = {
      {write(Access{false, std::nullopt}), R"({"allowed":false,"reason":null})"},
      {write(Access{false, "quota_exhausted"}), R"({"allowed":false,"reason":"quota_exhausted"})"},
      {write(Subscription{18446744073709551615u, 0, 0, "a\"b", "中"}),
       R"({"used_bytes":18446744073709551615,"quota_bytes":0,"period_end_ts":0,)"
       R"("period_start":"a\"b","period_end":"中"})"},
      {write(Account{"x\ny"}), R"({"display_name":"x\ny"})"},
      {write(Migration{true, false}), R"({"claimed":true,"can_auto_claim":false})"},
      {write(AccountSession{"t", "2026-01-01"}), R"({"token":"t","expires_at":"2026-01-01"})"},
      {write(Tls{"h.example"}), R"({"sni":"h.example"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.written, c.expected);
}

TEST(AccountRecords, WrittenRecordsReadBack) {
  // A control character is not allowed raw inside a JSON string, so this text reads back only if
  // the writer escapes it.
  testing::expect_round_trip(Account{"名\u0001"});
  testing::expect_round_trip(Subscription{5, 6, 0, "", "\\"});
  testing::expect_round_trip(AccountSession{"t", ""});
  testing::expect_round_trip(Migration{false, true});
  testing::expect_round_trip(Access{false, std::nullopt});
  // An empty reason is a value of its own and differs from the absent one in the line before.
  testing::expect_round_trip(Access{false, ""});
  testing::expect_round_trip(Tls{"sni"});
}

}  // namespace
}  // namespace kiv
