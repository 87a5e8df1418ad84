/*
 * Tests the rules for node records without any network. validate_node_config judges a record
 * against the remembered versions, apply_node_config puts an accepted record into a copy of the
 * session, and remember_node_config writes a connection into the settings. Versions are what ties
 * them together: a remembered version is never replaced by a lower one, and an equal version must
 * be the same record. The last test covers the size bound on remembered records, where the
 * settings and a NodeRecordUse passed from call to call decide which record goes.
 */
#include "service/node_records.h"

#include <gtest/gtest.h>

#include "records/server_address.h"
#include "records/settings.h"
#include "service/node_texts.h"

namespace kiv {
namespace {

// The common starting point: n1 is known at version 5, so 4 is a rollback, 5 a repeat and 6 news,
// while other ids have nothing to be compared with.
KnownNodeConfigs known_version_5() {
  return {{"n1", KnownNodeConfig{5, "a.example:443", "a.example"}}};
}

struct ValidateCase {
  const char* name;
  std::string node_id;
  std::uint64_t version;
  std::string server;
  std::string sni;
  std::optional<std::string_view> error;  // none: accepted
};

void check(const ValidateCase& c) {
  SCOPED_TRACE(c.name);
  auto valid = validate_node_config(known_version_5(), c.node_id, c.version, c.server, c.sni);
  if (c.error) {
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error(), *c.error);
  } else {
    // The streamed text is evaluated only if the expectation fails, so error() is not read from an
    // accepted result.
    EXPECT_TRUE(valid) << valid.error();
  }
}

TEST(ValidateNodeConfig, VersionsOnlyMoveForwardAndOneVersionIsOneRecord) {
  // An equal version has to match in both server and name; a higher one may change either. n2 is
  // accepted at version 1 because the 5 belongs to n1 alone.
  const ValidateCase cases[] = {
      // Against the remembered version 5 of n1.
      {"lower version", "n1", 4, "a.example:443", "a.example", texts::kNodeConfigRollback},
      {"same record again", "n1", 5, "a.example:443", "a.example", std::nullopt},
      {"same version, other server", "n1", 5, "b.example:443", "a.example",
       texts::kNodeConfigConflict},
      {"same version, other name", "n1", 5, "a.example:443", "b.example",
       texts::kNodeConfigConflict},
      // The stored record is compared untrimmed.
      {"same version, name with a space", "n1", 5, "a.example:443", "a.example ",
       texts::kNodeConfigConflict},
      {"higher version, anything", "n1", 6, "b.example:8443", "b.example", std::nullopt},
      {"node not remembered", "n2", 1, "c.example:443", "c.example", std::nullopt},
  };
  for (const auto& c : cases)
    check(c);
}

TEST(ValidateNodeConfig, RefusesIncompleteRecordsBeforeLookingAtVersions) {
  // White space alone makes a server name empty, and that includes the tab and the wide space
  // U+3000. Cases that use n1 at version 6 would pass the version rule, so their error can only
  // come from the field under test.
  const ValidateCase cases[] = {
      {"empty node id", "", 6, "a.example:443", "a.example", texts::kNodeConfigInvalidAnswer},
      {"version 0", "n1", 0, "a.example:443", "a.example", texts::kNodeConfigInvalidAnswer},
      {"server name of spaces", "n1", 6, "a.example:443", " \t\u3000",
       texts::kNodeConfigInvalidAnswer},
      {"empty server name", "n2", 1, "a.example:443", "", texts::kNodeConfigInvalidAnswer},
      // Only its length counts: a node id of a space is a node id.
      {"node id of a space", " ", 1, "a.example:443", "a.example", std::nullopt},
      {"server without port", "n1", 6, "a.example", "a.example", NODE_ADDRESS_INVALID_TEXT},
      {"server with a bad port", "n1", 6, "a.example:0", "a.example", NODE_PORT_INVALID_TEXT},
      // The record checks come first: a rollback with a bad server is a bad server.
      {"bad server and lower version", "n1", 4, "a.example:x", "a.example", NODE_PORT_INVALID_TEXT},
  };
  for (const auto& c : cases)
    check(c);
}

// Fills fields outside the connection too, so that an apply step that rebuilt the session instead
// of copying it would lose something the comparison notices.
Session signed_in_session() {
  Session s;
  s.account.display_name = "Ada";
  s.subscription.quota_bytes = 100;
  s.connection = Connection{"old.example:443", "tunnel-password", Tls{"old.example"}, "n1", 5};
  s.account_session = AccountSession{"tok", "2030-01-01"};
  s.migration.claimed = true;
  return s;
}

TEST(ApplyNodeConfig, TakesTheRecordButKeepsTheSessionsOwnPassword) {
  const Session before = signed_in_session();
  // A fetched record has no password field, so the session's own must be carried over. The server
  // is a port range, which has to pass validation as a single port does.
  RemoteConnection fetched{"new.example:20000-30000", Tls{"new.example"}, "n2", 7};

  auto next = apply_node_config(before, "n2", fetched, known_version_5());

  ASSERT_TRUE(next) << next.error();
  Session expected = before;
  expected.connection =
      Connection{"new.example:20000-30000", "tunnel-password", Tls{"new.example"}, "n2", 7};
  EXPECT_EQ(*next, expected);
  // The input session is left as it was; the new connection exists only in the returned copy.
  EXPECT_EQ(before, signed_in_session());
}

TEST(ApplyNodeConfig, RefusesARecordForAnotherNodeOrOneThatFailsValidation) {
  const Session session = signed_in_session();
  struct Case {
    const char* name;
    const char* requested;
    RemoteConnection fetched;
    std::string_view error;
  };
  // The first two are stopped by the comparison of ids, since n2 and n3 at version 1 would pass
  // validation. The third matches its id and fails on version 4 against the remembered 5.
  const Case cases[] = {
      {"another node", "n2", {"a.example:443", {"a.example"}, "n3", 1}, texts::kNodeConfigMismatch},
      // Byte-equal: the requested id is never trimmed here.
      {"id with a space",
       "n2 ",
       {"a.example:443", {"a.example"}, "n2", 1},
       texts::kNodeConfigMismatch},
      {"rollback", "n1", {"a.example:443", {"a.example"}, "n1", 4}, texts::kNodeConfigRollback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = apply_node_config(session, c.requested, c.fetched, known_version_5());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), c.error);
  }
}

// Without an id there is no key to store under, and version 0 is no valid version. Neither may
// fill the empty selection, nor count as a use of the node.
TEST(RememberNodeConfig, ConnectionWithoutNodeOrVersionChangesNothingAtAll) {
  const Connection unknown[] = {
      {"a.example:443", "pw", Tls{"a.example"}, "", 3},
      {"a.example:443", "pw", Tls{"a.example"}, "n9", 0},
  };
  for (const auto& connection : unknown) {
    SCOPED_TRACE(connection.node_id);
    Settings settings = Settings::defaults("dev");
    NodeRecordUse use;
    remember_node_config(settings, use, connection);
    EXPECT_EQ(settings, Settings::defaults("dev"));
    EXPECT_TRUE(use.notes.empty());
  }
}

TEST(RememberNodeConfig, EntriesOnlyMoveForwardAndAnEmptySelectionIsFilled) {
  struct Case {
    const char* name;
    std::uint64_t version;
    KnownNodeConfig expected_entry;
  };
  const Case cases[] = {
      {"lower version keeps the entry", 4, {5, "a.example:443", "a.example"}},
      // Even with another server: an equal version is not a newer record.
      {"equal version keeps the entry", 5, {5, "a.example:443", "a.example"}},
      {"higher version replaces it", 6, {6, "z.example:443", "z.example"}},
  };
  // The connection is z.example in each case, so the server in the entry tells whether it was kept
  // or replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = Settings::defaults("dev");
    settings.known_node_configs = known_version_5();
    NodeRecordUse use;
    remember_node_config(settings, use,
                         Connection{"z.example:443", "pw", Tls{"z.example"}, "n1", c.version});
    EXPECT_EQ(settings.known_node_configs, (KnownNodeConfigs{{"n1", c.expected_entry}}));
    // The selection is filled even where the entry was kept: using the node is enough, a newer
    // record is not needed.
    EXPECT_EQ(settings.selected_node_id, "n1");
  }
}

// Remembering and selecting are separate: n2 gets an entry of its own, but a selection that is
// already set stays on n1.
TEST(RememberNodeConfig, AddsANewNodeAndKeepsAnotherSelection) {
  Settings settings = Settings::defaults("dev");
  settings.known_node_configs = known_version_5();
  settings.selected_node_id = "n1";

  NodeRecordUse use;
  remember_node_config(settings, use, Connection{"b.example:443", "pw", Tls{"b.example"}, "n2", 1});

  EXPECT_EQ(settings.selected_node_id, "n1");
  EXPECT_EQ(settings.known_node_configs.at("n2"),
            (KnownNodeConfig{1, "b.example:443", "b.example"}));
  EXPECT_EQ(settings.known_node_configs.at("n1"), known_version_5().at("n1"));
}

// Records of a quarter of the bound each: four fit, a fifth forgets one.
Connection quarter_record(const std::string& node_id) {
  return Connection{.server = std::string(kMaxKnownNodeConfigBytes / 4 - 100, 'x') + ":443",
                    .auth = "pw",
                    .tls = {.sni = "s"},
                    .node_id = node_id,
                    .config_version = 1};
}

// Gives the ids in the container's own order, not in order of use, so the kept lists below have to
// be written that way.
std::vector<std::string> remembered(const Settings& settings) {
  std::vector<std::string> ids;
  for (const auto& [node_id, record] : settings.known_node_configs)
    ids.push_back(node_id);
  return ids;
}

// Beyond their bound, records go in this order: those of nodes the last node
// list did not offer, then the rest; within each, the nodes not used in this
// run, then the least recently used. The selected node and the one just
// used always stay.
TEST(RememberNodeConfig, RecordsBeyondTheirBoundGoUnlistedFirstThenLeastRecentlyUsed) {
  struct Case {
    const char* name;
    std::vector<std::string> before_this_run;  // in the file at the start
    std::optional<std::vector<std::string>> listed;
    std::vector<std::string> used;  // in order; the last makes a fifth
    std::string selected;
    std::vector<std::string> kept;
  };
  // In the first case the second use of "a" leaves "b" as the oldest, so "e" pushes out "b". In
  // the second "b" goes because it is not listed. In the third all are listed and "a" is the
  // oldest. In the fourth "a" is the oldest again but selected, so the next one, "b", goes. In the
  // last "d" makes the fifth record, and "z" goes although nothing was read that says it is gone.
  const Case cases[] = {
      {"no list read: the least recently used goes",
       {},
       std::nullopt,
       {"a", "b", "c", "d", "a", "e"},
       "c",
       {"a", "c", "d", "e"}},
      {"an unlisted node goes before a listed one",
       {},
       std::vector<std::string>{"a", "c", "d", "e"},
       {"a", "b", "c", "d", "e"},
       "a",
       {"a", "c", "d", "e"}},
      {"a listed node goes when no unlisted one is left",
       {},
       std::vector<std::string>{"a", "b", "c", "d", "e"},
       {"a", "b", "c", "d", "e"},
       "e",
       {"b", "c", "d", "e"}},
      {"the selected node stays",
       {},
       std::nullopt,
       {"a", "b", "c", "d", "e"},
       "a",
       {"a", "c", "d", "e"}},
      {"a node not used in this run goes first",
       {"z"},
       std::nullopt,
       {"a", "b", "c", "d"},
       "a",
       {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = Settings::defaults("dev");
    // Written straight into the settings, not through remember_node_config, so the use record
    // knows nothing of them and they count as not used in this run.
    for (const std::string& node_id : c.before_this_run) {
      const Connection record = quarter_record(node_id);
      settings.known_node_configs[node_id] = {1, record.server, record.tls.sni};
    }
    settings.selected_node_id = c.selected;
    NodeRecordUse use;
    // No list read is not the same as an empty list: without one, no node counts as unlisted and
    // only recency decides. The list has to be noted before the uses, because records are dropped
    // while those run.
    if (c.listed) {
      std::vector<NodeEntry> nodes(c.listed->size());
      for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].node_id = (*c.listed)[i];
      note_listed_nodes(use, nodes);
    }
    for (const std::string& node_id : c.used)
      remember_node_config(settings, use, quarter_record(node_id));
    EXPECT_EQ(remembered(settings), c.kept);
    // The bound is for the node records, while this measures the whole settings text; the 200
    // bytes allow for the other settings around them.
    EXPECT_LE(settings_to_json(settings).size(), kMaxKnownNodeConfigBytes + 200);
  }
}

}  // namespace
}  // namespace kiv
