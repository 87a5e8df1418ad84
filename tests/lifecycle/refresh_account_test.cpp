/*
 * Checks refresh_account by its answer, by what it leaves in Runtime for the page and by what
 * reaches the disk. The command fetches the profile first and goes on to the node record only for
 * an account that may connect. A service failure is returned and also kept in migration_error. A
 * blocked account is still saved, but its core is stopped.
 */
#include "lifecycle/refresh_account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/account_access.h"
#include "service/account_fixture.h"
#include "service/client_identity.h"
#include "service/service_texts.h"
#include "service/update_required.h"

namespace kiv {
namespace {

using fakes::AccountServiceFake;
using fakes::Reply;
using testing::AccountFixture;
using testing::answer;
using testing::kAccountEvent;
using testing::node_config_json;
using testing::payload_json;
using testing::saved_session;

class RefreshAccount : public AccountFixture {};

TEST_F(RefreshAccount, SignedOutAnswersSignInFirstWithoutARequest) {
  EXPECT_EQ(refresh_account(app).error(), "请先登录");
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
}

TEST_F(RefreshAccount, AServiceFailureIsAnsweredAndKeptForThePage) {
  // An unclaimed session is turned down locally, which is why the request log is still empty
  // below.
  Session unclaimed = saved_session();
  unclaimed.migration.claimed = false;
  sign_in_before(unclaimed);
  EXPECT_EQ(refresh_account(app).error(), LOGIN_EXPIRED_TEXT);
  with_state([](Runtime& r) { EXPECT_EQ(r.migration_error, LOGIN_EXPIRED_TEXT); });
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());

  // Signs in again on the same Runtime. The text of the first failure is still in migration_error,
  // so the last check also shows that a newer failure replaces it.
  sign_in_before(saved_session());
  service.answer_profile(Reply::json(503, "{}"));
  EXPECT_EQ(refresh_account(app).error(), texts::kAccountUnavailable);
  with_state([](Runtime& r) { EXPECT_EQ(r.migration_error, texts::kAccountUnavailable); });
}

TEST_F(RefreshAccount, ARefusedClientVersionEntersTheUpdateRequiredState) {
  sign_in_before(saved_session());
  // Taken before the refresh, to show that a refused version leaves the saved session byte for
  // byte as it was.
  const std::string session_bytes = file("session.bin");
  service.answer_profile(Reply::json(426, R"({"error":"client_update_required"})"));

  EXPECT_EQ(refresh_account(app).error(), UPDATE_REQUIRED_TEXT);

  with_state([](Runtime& r) {
    EXPECT_TRUE(r.update_required);
    EXPECT_EQ(r.error, UPDATE_REQUIRED_TEXT);
    EXPECT_EQ(r.login_session, saved_session());
  });
  EXPECT_EQ(file("client-update-required"), CLIENT_VERSION);
  EXPECT_EQ(file("session.bin"), session_bytes);
  EXPECT_THAT(requests_to(AccountServiceFake::kNodeConfigPath), ::testing::IsEmpty());
}

TEST_F(RefreshAccount, ABlockedAccountIsSavedStoppedAndAnsweredWithTheBlock) {
  sign_in_before(saved_session());
  connect_core();
  auto blocked = payload_json();
  // Enough to use up the quota in the payload, so the service answers normally and the block is
  // found in the profile itself.
  blocked["subscription"]["used_bytes"] = 1000;
  service.answer_profile(answer(blocked));

  EXPECT_EQ(refresh_account(app).error(), texts::kQuotaExhausted);

  with_state([](Runtime& r) {
    EXPECT_EQ(r.core, nullptr);
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, texts::kQuotaExhausted);
    EXPECT_EQ(r.migration_error, texts::kQuotaExhausted);
    EXPECT_EQ(r.login_session->subscription.used_bytes, 1000u);
    // The new token is installed even though the account is blocked, so the next refresh does not
    // depend on the old one.
    EXPECT_EQ(r.login_session->account_session->token, "tok-new");
  });
  EXPECT_EQ(session_on_disk()->subscription.used_bytes, 1000u);
  // A blocked account fetches no node record.
  EXPECT_THAT(requests_to(AccountServiceFake::kNodeConfigPath), ::testing::IsEmpty());
  // A blocked refresh stops the core and reports the block, but it does not send the event for
  // changed account data.
  EXPECT_THAT(runtime_updates(), ::testing::Not(::testing::Contains(kAccountEvent)));
}

TEST_F(RefreshAccount, AnAllowedAccountIsSavedAndInstalledWithItsNodeRecord) {
  sign_in_before(saved_session());
  // Planted so that the empty migration_error in the snapshot proves that a successful refresh
  // clears it.
  with_state([](Runtime& r) { r.migration_error = "earlier failure"; });
  auto changed = payload_json();
  changed["subscription"]["used_bytes"] = 20;
  service.answer_profile(answer(changed));
  // Same node id as in the saved session. Version 4 has to turn up in the session on disk and
  // among the remembered records.
  service.answer_node_config(answer(node_config_json("n1", 4, "node.example:443", "node.example")));

  auto snapshot = refresh_account(app);
  ASSERT_TRUE(snapshot) << snapshot.error();

  EXPECT_EQ(snapshot->used_bytes, 20u);
  EXPECT_EQ(snapshot->migration_error, "");
  auto stored = session_on_disk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->connection.config_version, 4u);
  // The node record brings no tunnel password, so the saved one must survive the update.
  EXPECT_EQ(stored->connection.auth, testing::kSavedAuth);
  with_state([&](Runtime& r) {
    // Runtime is compared with the session read back from disk, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(r.login_session, stored);
    EXPECT_EQ(r.settings.known_node_configs.at("n1").config_version, 4u);
  });
}

}  // namespace
}  // namespace kiv
