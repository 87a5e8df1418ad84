/*
 * Checks the Settings and Session records, both read from text and written back as JSON. Each is
 * covered in the same steps: a minimal input gets defaults and is written in full, a table lists
 * accepted and refused inputs, and a filled record must survive writing and reading. Both readers
 * skip unknown keys but refuse repeated ones, and each also accepts an array whose trailing
 * defaulted fields may be left off. Session is compared through its own eq, so a separate test
 * changes one field at a time to prove that eq looks at it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "record_test_support.h"
#include "records/settings.h"

namespace kiv {
namespace {

using testing::ReadCase;

// Exactly the three keys Settings requires; removing one of them makes the read fail.
const std::string kMinimalSettings = R"({"device_id":"0a1b","mode":"rule","tip_seen":true})";

TEST(Settings, MinimalFileTakesDefaultsAndIsWrittenInFull) {
  auto read = Settings::deserialize(kMinimalSettings);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->selected_node_id, "");
  EXPECT_TRUE(read->known_node_configs.empty());
  // An absent show_dock becomes true, so the default has to be set explicitly and cannot come from
  // zero-initialising the field.
  EXPECT_TRUE(read->show_dock);
  EXPECT_EQ(settings_to_json(*read),
            R"({"device_id":"0a1b","mode":"rule","tip_seen":true,"selected_node_id":"",)"
            R"("known_node_configs":{},"show_dock":true})");
}

TEST(Settings, DefaultsForAFreshStart) {
  // A fresh start differs from the minimal file above in tip_seen, which begins as false; the
  // device id is the only value the caller supplies.
  EXPECT_EQ(settings_to_json(Settings::defaults("00ff")),
            R"({"device_id":"00ff","mode":"rule","tip_seen":false,"selected_node_id":"",)"
            R"("known_node_configs":{},"show_dock":true})");
}

TEST(Settings, KnownNodeConfigsWrittenInKeyOrder) {
  Settings settings = Settings::defaults("id");
  settings.mode = "strict";
  settings.tip_seen = true;
  settings.selected_node_id = "b";
  settings.show_dock = false;
  // Inserted as b, then a, so the expected text shows that output is sorted by key and does not
  // follow insertion order. The version 18446744073709551615 is the largest 64-bit value and would
  // lose digits if it passed through a double.
  settings.known_node_configs["b"] = {2, "b.example:443", "b.example"};
  settings.known_node_configs["a"] = {18446744073709551615u, "[::1]:1-2", "a"};
  EXPECT_EQ(settings_to_json(settings),
            R"({"device_id":"id","mode":"strict","tip_seen":true,"selected_node_id":"b",)"
            R"("known_node_configs":{"a":{"config_version":18446744073709551615,)"
            R"("server":"[::1]:1-2","sni":"a"},"b":{"config_version":2,"server":"b.example:443",)"
            R"("sni":"b.example"}},"show_dock":false})");

  auto back = Settings::deserialize(settings_to_json(settings));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, settings);
}

TEST(Settings, MapOrderIsByBytes) {
  // The input lists the keys in reverse of the expected order. By bytes, "A" is 0x41, "z" is 0x7A
  // and the UTF-8 form of "é" starts with 0xC3, so it sorts last only if bytes are compared as
  // unsigned.
  auto read = Settings::deserialize(
      R"({"device_id":"d","mode":"rule","tip_seen":true,"known_node_configs":{)"
      R"("é":[1,"s","n"],"z":[1,"s","n"],"A":[1,"s","n"]}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  const std::string json = settings_to_json(*read);
  EXPECT_LT(json.find(R"("A")"), json.find(R"("z")"));
  EXPECT_LT(json.find(R"("z")"), json.find(R"("é")"));
}

TEST(Settings, ReaderTable) {
  // Left open after a trailing comma, so each row adds its own member and the closing brace.
  // Adding device_id again is what makes the repeated-key row.
  const std::string head = R"({"device_id":"d","mode":"rule","tip_seen":true,)";
  // Defaults apply to absent keys only: a null in show_dock, selected_node_id or
  // known_node_configs is an error. The mode text is not checked against a list, so "fast" reads.
  // An array needs the three required values first and may go on to six; two or seven elements are
  // refused.
  const ReadCase cases[] = {
      {"minimal", kMinimalSettings, true},
      {"trailing line feed", kMinimalSettings + "\n", true},
      {"any mode text", R"({"device_id":"d","mode":"fast","tip_seen":false})", true},
      {"device_id missing", R"({"mode":"rule","tip_seen":true})", false},
      {"mode missing", R"({"device_id":"d","tip_seen":true})", false},
      {"tip_seen missing", R"({"device_id":"d","mode":"rule"})", false},
      {"show_dock null", head + R"("show_dock":null})", false},
      {"selected_node_id null", head + R"("selected_node_id":null})", false},
      {"known_node_configs null", head + R"("known_node_configs":null})", false},
      {"known_node_configs an array", head + R"("known_node_configs":[]})", false},
      {"known node without sni",
       head + R"("known_node_configs":{"n":{"config_version":1,"server":"s"}}})", false},
      {"unknown key", head + R"("window":{"w":[920,720]}})", true},
      {"device_id twice", head + R"("device_id":"e"})", false},
      {"array of three", R"(["d","rule",true])", true},
      {"array of six", R"(["d","rule",true,"n",{},false])", true},
      {"array of two", R"(["d","rule"])", false},
      {"array of seven", R"(["d","rule",true,"n",{},false,1])", false},
      {"second document", kMinimalSettings + kMinimalSettings, false},
  };
  for (const auto& c : cases) {
    auto read = Settings::deserialize(c.json);
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

// Node ids are map keys, not record fields, so a repeat is no error here: the later entry replaces
// the earlier one. A repeated field such as device_id fails the whole read.
TEST(Settings, RepeatedNodeIdKeepsTheLaterValue) {
  auto read = Settings::deserialize(
      R"({"device_id":"d","mode":"rule","tip_seen":true,"known_node_configs":{)"
      R"("n":{"config_version":1,"server":"old","sni":"s"},)"
      R"("n":{"config_version":2,"server":"new","sni":"s"}}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->known_node_configs.size(), 1u);
  EXPECT_EQ(read->known_node_configs.at("n"), (KnownNodeConfig{2, "new", "s"}));
}

TEST(Settings, ArrayOfThreeTakesDefaults) {
  auto read = Settings::deserialize(R"(["d","global",false])");
  ASSERT_TRUE(read.has_value());
  // Starting from defaults("d") and changing only the mode works because tip_seen is false in both
  // the input and the defaults.
  Settings expected = Settings::defaults("d");
  expected.mode = "global";
  EXPECT_EQ(*read, expected);
}

// Leaves out period_end_ts, which is optional. The text holds two members without outer braces, so
// rows can combine it with a different connection.
const std::string kAccountPart =
    R"("account":{"display_name":"a"},"subscription":{"used_bytes":1,"quota_bytes":2,)"
    R"("period_start":"s","period_end":"e"})";
const std::string kConnectionPart =
    R"("connection":{"server":"h:443","auth":"cred","tls":{"sni":"h"}})";

// Joins the required parts into a minimal session and adds the comma before extra. Passing a key
// that is already there, such as account, produces a duplicate.
std::string session(const std::string& extra = "") {
  return "{" + kAccountPart + "," + kConnectionPart + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(Session, MinimalFileTakesDefaultsAndIsWrittenInFull) {
  auto read = Session::deserialize(session());
  ASSERT_TRUE(read.has_value()) << read.error();
  // Every absent field appears with its default, nested ones included: period_end_ts becomes 0 and
  // is placed before period_start, and access defaults to allowed. A missing account_session is
  // written as null and not dropped.
  EXPECT_EQ(read->serialize(),
            R"({"account":{"display_name":"a"},"subscription":{"used_bytes":1,"quota_bytes":2,)"
            R"("period_end_ts":0,"period_start":"s","period_end":"e"},)"
            R"("connection":{"server":"h:443","auth":"cred","tls":{"sni":"h"},"node_id":"",)"
            R"("config_version":0},"account_session":null,)"
            R"("migration":{"claimed":false,"can_auto_claim":false},)"
            R"("access":{"allowed":true,"reason":null}})");
}

TEST(Session, ReaderTable) {
  // Null is accepted for account_session because it is optional, but migration and access are
  // plain records with defaults, so they may be absent yet not null. Once a nested record is
  // present, its own required keys apply: access needs allowed, and account_session needs token.
  // In array form a subscription carries period_end_ts in third place, and a connection may stop
  // after tls, leaving node_id and config_version at their defaults.
  const ReadCase cases[] = {
      {"minimal", session(), true},
      {"account_session null", session(R"("account_session":null)"), true},
      {"account_session present", session(R"("account_session":{"token":"t","expires_at":"x"})"),
       true},
      {"account_session without token", session(R"("account_session":{"expires_at":"x"})"), false},
      {"migration null", session(R"("migration":null)"), false},
      {"access null", session(R"("access":null)"), false},
      {"access without allowed", session(R"("access":{"reason":"x"})"), false},
      {"connection without auth",
       "{" + kAccountPart + R"(,"connection":{"server":"h","tls":{"sni":"h"}}})", false},
      {"connection node_id null",
       "{" + kAccountPart +
           R"(,"connection":{"server":"h","auth":"c","tls":{"sni":"h"},)"
           R"("node_id":null}})",
       false},
      {"unknown keys at every level",
       R"({"x":[1],"account":{"display_name":"a","y":{}},"subscription":{"used_bytes":1,)"
       R"("quota_bytes":2,"period_start":"s","period_end":"e","z":null},"connection":{)"
       R"("server":"h","auth":"c","tls":{"sni":"h","w":[]},"v":{}}})",
       true},
      {"account twice", session(R"("account":{"display_name":"b"})"), false},
      {"key twice inside connection",
       "{" + kAccountPart +
           R"(,"connection":{"server":"h","auth":"c","auth":"d","tls":{"sni":"h"}}})",
       false},
      {"array of three", R"([{"display_name":"a"},[1,2,0,"s","e"],["h","c",["h"]]])", true},
      {"array of two", R"([{"display_name":"a"},[1,2,0,"s","e"]])", false},
      {"connection array of three in an object",
       "{" + kAccountPart + R"(,"connection":["h","c",["h"]]})", true},
      {"connection array of two", "{" + kAccountPart + R"(,"connection":["h","c"]})", false},
  };
  for (const auto& c : cases) {
    auto read = Session::deserialize(c.json);
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

TEST(Session, AbsentNestedRecordsTakeTheirDefaults) {
  auto read = Session::deserialize(session());
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->account_session.has_value());
  EXPECT_EQ(read->migration, (Migration{false, false}));
  EXPECT_EQ(read->access, (Access{true, std::nullopt}));
  EXPECT_EQ(read->connection.node_id, "");
  EXPECT_EQ(read->connection.config_version, 0u);

  // An explicit null and a missing key must give the same record, which is checked here by
  // comparing the written text.
  auto with_null = Session::deserialize(session(R"("account_session":null)"));
  ASSERT_TRUE(with_null.has_value());
  EXPECT_EQ(with_null->serialize(), read->serialize());
}

// Sets every field, including both optionals, to something other than its default, so a field lost
// in writing or reading shows up. The mutations below also depend on this: they dereference
// account_session and access.reason, which is undefined when those are empty.
Session full_session() {
  return Session{
      .account = {"name"},
      .subscription = {1, 2, 3, "start", "end"},
      .connection = {"h:443", "cred", {"sni"}, "node", 4},
      .account_session = AccountSession{"token", "expires"},
      .migration = {true, true},
      .access = {false, "expired"},
  };
}

TEST(Session, FullSessionReadsBackEqual) {
  const Session s = full_session();
  auto back = Session::deserialize(s.serialize());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(Session::eq(*back, s));

  // Two separate reads of the same text must equal each other, and a clone must equal its source.
  auto first = Session::deserialize(s.serialize());
  auto second = Session::deserialize(s.serialize());
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(Session::eq(*first, *second));
  EXPECT_TRUE(Session::eq(s.clone(), s));
}

TEST(Session, EqComparesEveryField) {
  // These stop compiling when a record gains a field: add a mutation below.
  {
    // A structured binding must name exactly as many variables as the record has fields, which
    // turns a new field into a compile error. The bindings are never read, hence maybe_unused.
    // AccountSession gets its own object because the optional in a default Session has no value to
    // bind to.
    Session s;
    [[maybe_unused]] auto& [account, subscription, connection, account_session, migration, access] =
        s;
    [[maybe_unused]] auto& [display_name] = s.account;
    [[maybe_unused]] auto& [used, quota, period_end_ts, period_start, period_end] = s.subscription;
    [[maybe_unused]] auto& [server, auth, tls, node_id, config_version] = s.connection;
    [[maybe_unused]] auto& [sni] = s.connection.tls;
    AccountSession as;
    [[maybe_unused]] auto& [token, expires_at] = as;
    [[maybe_unused]] auto& [claimed, can_auto_claim] = s.migration;
    [[maybe_unused]] auto& [allowed, reason] = s.access;
  }
  struct Mutation {
    const char* field;
    std::function<void(Session&)> change;
  };
  // One entry per leaf field, plus one for emptying each optional. A new field needs an entry
  // here, because without one an eq that ignores it would still pass.
  const std::vector<Mutation> mutations = {
      {"account.display_name", [](Session& s) { s.account.display_name += "x"; }},
      {"subscription.used_bytes", [](Session& s) { ++s.subscription.used_bytes; }},
      {"subscription.quota_bytes", [](Session& s) { ++s.subscription.quota_bytes; }},
      {"subscription.period_end_ts", [](Session& s) { ++s.subscription.period_end_ts; }},
      {"subscription.period_start", [](Session& s) { s.subscription.period_start += "x"; }},
      {"subscription.period_end", [](Session& s) { s.subscription.period_end += "x"; }},
      {"connection.server", [](Session& s) { s.connection.server += "x"; }},
      {"connection.auth", [](Session& s) { s.connection.auth += "x"; }},
      {"connection.tls.sni", [](Session& s) { s.connection.tls.sni += "x"; }},
      {"connection.node_id", [](Session& s) { s.connection.node_id += "x"; }},
      {"connection.config_version", [](Session& s) { ++s.connection.config_version; }},
      {"account_session absent", [](Session& s) { s.account_session.reset(); }},
      {"account_session.token", [](Session& s) { s.account_session->token += "x"; }},
      {"account_session.expires_at", [](Session& s) { s.account_session->expires_at += "x"; }},
      {"migration.claimed", [](Session& s) { s.migration.claimed = !s.migration.claimed; }},
      {"migration.can_auto_claim",
       [](Session& s) { s.migration.can_auto_claim = !s.migration.can_auto_claim; }},
      {"access.allowed", [](Session& s) { s.access.allowed = !s.access.allowed; }},
      {"access.reason absent", [](Session& s) { s.access.reason.reset(); }},
      {"access.reason text", [](Session& s) { *s.access.reason += "x"; }},
  };
  const Session base = full_session();
  for (const auto& m : mutations) {
    // Each mutation starts from a fresh copy, so exactly one difference exists at a time and a
    // failure names the field eq missed. Both argument orders are tried to catch a comparison that
    // examines an optional on one side only.
    Session changed = base;
    m.change(changed);
    EXPECT_FALSE(Session::eq(base, changed)) << m.field;
    EXPECT_FALSE(Session::eq(changed, base)) << m.field;
  }

  // Absent against empty counts as a difference.
  Session no_reason = base;
  no_reason.access.reason.reset();
  Session empty_reason = base;
  empty_reason.access.reason = "";
  EXPECT_FALSE(Session::eq(no_reason, empty_reason));
}

}  // namespace
}  // namespace kiv
