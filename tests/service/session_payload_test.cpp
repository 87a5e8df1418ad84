/*
 * Checks how a session is put together from an account answer, the credential just presented and
 * an optional previous session. Two builders supply an answer and an older session with mostly
 * different values, so each expectation shows which side a field came from. The tests cover the
 * choice of the connection, its check against remembered node records, the size bounds on what is
 * taken, and the fallback for missing parts.
 */
#include "service/session_payload.h"

#include <gtest/gtest.h>

#include "records/answer_bounds.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

constexpr char kCredential[] = "presentedCredentialAAAAAAAAAAAAAAAAAAAAAAAA";

// Access is refused here on purpose: building a session from the answer still succeeds and carries
// the refusal along. The connection sets no password, as the session's password comes from the
// credential.
V2Payload answer() {
  V2Payload p;
  p.account.display_name = "Ada";
  p.subscription.used_bytes = 1;
  p.subscription.quota_bytes = 10;
  p.connection = {.server = "new.example:443",
                  .tls = {.sni = "new.example"},
                  .node_id = "n1",
                  .config_version = 5};
  p.session = AccountSession{"tok-new", "2030"};
  p.migration = Migration{.claimed = true, .can_auto_claim = true};
  p.access = {.allowed = false, .reason = "disabled"};
  return p;
}

// Shares the node id "n1" with the answer but has version 4 against 5 and its own password, so a
// connection that is kept can be told from one that is renewed.
Session previous() {
  Session s;
  s.account.display_name = "Old";
  s.connection = {.server = "old.example:443",
                  .auth = "oldTunnelPassword",
                  .tls = {.sni = "old.example"},
                  .node_id = "n1",
                  .config_version = 4};
  s.account_session = AccountSession{"tok-old", "2029"};
  s.migration = {.claimed = false, .can_auto_claim = true};
  return s;
}

TEST(SessionFromPayload, TheConnectionComesFromTheAnswerUnlessANodeIsSelectedOverASession) {
  const Connection from_answer{.server = "new.example:443",
                               .auth = kCredential,
                               .tls = {.sni = "new.example"},
                               .node_id = "n1",
                               .config_version = 5};
  // A kept connection is the previous one in every field except the password, which is replaced by
  // the credential.
  Connection kept = previous().connection;
  kept.auth = kCredential;
  struct Case {
    const char* name;
    bool with_previous;
    bool node_selected;
    Connection expected;
  };
  const Case cases[] = {
      {.name = "first sign-in",
       .with_previous = false,
       .node_selected = false,
       .expected = from_answer},
      {.name = "first sign-in with a node selected",
       .with_previous = false,
       .node_selected = true,
       .expected = from_answer},
      {.name = "over a session without a node",
       .with_previous = true,
       .node_selected = false,
       .expected = from_answer},
      // Kept, with the password just presented.
      {.name = "over a session with a node",
       .with_previous = true,
       .node_selected = true,
       .expected = kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prev = c.with_previous ? std::optional(previous()) : std::nullopt;
    // The empty map at the end means that no earlier version is remembered for "n1", so the
    // version check cannot influence this choice.
    auto session = session_from_payload(prev, kCredential, answer(), c.node_selected, {});
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->connection, c.expected);
    // Always the answer's.
    EXPECT_EQ(session->account.display_name, "Ada");
    EXPECT_EQ(session->subscription.quota_bytes, 10u);
    EXPECT_EQ(session->access.reason, "disabled");
  }
}

TEST(SessionFromPayload, TheAnswersConnectionIsCheckedAgainstTheRememberedRecords) {
  // Version 6 is remembered for "n1" while the answer brings 5, so taking the answer's connection
  // would be a step back and is refused.
  const std::map<std::string, KnownNodeConfig> known = {{"n1", {6, "x.example:1", "x.example"}}};
  EXPECT_EQ(session_from_payload(std::nullopt, kCredential, answer(), false, known).error(),
            "线路配置版本回退，旧线路已保留");
  V2Payload bad_port = answer();
  // Paired with an empty map below, so that port 0 is the only thing wrong and its message is the
  // one that appears.
  bad_port.connection.server = "new.example:0";
  EXPECT_EQ(session_from_payload(std::nullopt, kCredential, bad_port, false, {}).error(),
            "节点端口无效");
  // A kept connection is not the answer's, so the answer's is not checked.
  EXPECT_TRUE(session_from_payload(previous(), kCredential, bad_port, true, known));
}

// The answer bounds hold for the parts the session takes from the answer;
// a part it ignores fails nothing, whatever it holds.
TEST(SessionFromPayload, ThePartsTakenFromTheAnswerAreHeldToTheAnswerBounds) {
  struct Case {
    const char* name;
    void (*spoil)(V2Payload&);
  };
  // Each case makes one field a single byte longer than its limit and leaves the rest valid, so
  // the error can only come from that bound.
  const Case cases[] = {
      {"server name",
       [](V2Payload& p) { p.connection.tls.sni.assign(kMaxServerNameBytes + 1, 'x'); }},
      {"server", [](V2Payload& p) { p.connection.server.assign(kMaxServerBytes + 1, 'x'); }},
      {"node id", [](V2Payload& p) { p.connection.node_id.assign(kMaxNodeIdBytes + 1, 'x'); }},
      {"token", [](V2Payload& p) { p.session->token.assign(kMaxAnswerTextBytes + 1, 'x'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V2Payload spoiled = answer();
    c.spoil(spoiled);
    EXPECT_EQ(session_from_payload(std::nullopt, kCredential, spoiled, false, {}).error(),
              texts::kAccountInvalidAnswer);
  }
  V2Payload ignored_connection = answer();
  // The first case must remain one that spoils the connection: the check relies on that part being
  // ignored when a node is selected over a session.
  cases[0].spoil(ignored_connection);
  auto kept = session_from_payload(previous(), kCredential, ignored_connection, true, {});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->connection.tls.sni, "old.example");
}

TEST(SessionFromPayload, AccountSessionAndMigrationFallBackToThePreviousSession) {
  V2Payload bare = answer();
  bare.session.reset();
  bare.migration.reset();

  auto over_previous = session_from_payload(previous(), kCredential, bare, false, {});
  ASSERT_TRUE(over_previous);
  // The account session is carried over whole, token and expiry together, and not merged field by
  // field.
  EXPECT_EQ(over_previous->account_session, previous().account_session);
  EXPECT_EQ(over_previous->migration, previous().migration);

  auto full = session_from_payload(previous(), kCredential, answer(), false, {});
  EXPECT_EQ(full->account_session->token, "tok-new");
  EXPECT_EQ(full->migration, (Migration{.claimed = true, .can_auto_claim = true}));

  EXPECT_EQ(session_from_payload(std::nullopt, kCredential, bare, false, {}).error(),
            texts::kNoAccountSession);
  // A previous session only helps if it has an account session itself. Without one the result is
  // the same error as on a first sign-in.
  Session without = previous();
  without.account_session.reset();
  EXPECT_EQ(session_from_payload(without, kCredential, bare, false, {}).error(),
            texts::kNoAccountSession);

  // Keeps the account session in the answer, since without it the call would end in the error
  // above before the migration could be looked at.
  V2Payload no_migration = answer();
  no_migration.migration.reset();
  auto first = session_from_payload(std::nullopt, kCredential, no_migration, false, {});
  EXPECT_EQ(first->migration, (Migration{.claimed = false, .can_auto_claim = false}));
}

TEST(SessionFromPayload, AnEmptyCredentialIsAnInvalidAnswer) {
  // The connection would be kept here, yet the credential is still required because it becomes the
  // password of a kept connection too.
  EXPECT_EQ(session_from_payload(previous(), "", answer(), true, {}).error(),
            texts::kAccountInvalidAnswer);
}

}  // namespace
}  // namespace kiv
