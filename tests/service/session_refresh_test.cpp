/*
 * Runs a session refresh against a fake account service and checks both the resulting session and
 * the requests that were sent. A refresh asks for the profile with the stored token, then, if a
 * node is selected and the account is not blocked, asks for that node's configuration with the
 * token just received. The tests follow this path and its early exits: no claimed account session,
 * no selected node, a blocked account and service failures.
 */
#include "service/session_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "service/account_access.h"
#include "service/service_seams.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

using fakes::AccountServiceFake;
using fakes::Reply;
using testing::AccountFixture;
using testing::answer;
using testing::node_config_json;
using testing::payload_json;
using testing::saved_session;

class RefreshSession : public AccountFixture {
 protected:
  // Without the last argument no node versions are remembered, so version checks only matter in
  // tests that pass a map.
  ServiceResult<Session> refresh(const Session& session, std::string_view selected,
                                 const std::map<std::string, KnownNodeConfig>& known = {}) {
    return refresh_session(*service_transport(app), session, selected, known);
  }
};

TEST_F(RefreshSession, WithoutAClaimedAccountSessionNothingIsSent) {
  Session no_account_session = saved_session();
  no_account_session.account_session.reset();
  // Each copy breaks one condition only, so either a missing account session or an unclaimed
  // migration is shown to be enough to stop.
  Session unclaimed = saved_session();
  unclaimed.migration.claimed = false;
  for (const Session& session : {no_account_session, unclaimed}) {
    EXPECT_EQ(refresh(session, "n1").error(),
              ServiceError::message(std::string(LOGIN_EXPIRED_TEXT)));
  }
  // The empty log proves that the decision is made before the service is contacted, not after it
  // has refused.
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
}

TEST_F(RefreshSession, RenewsTheSelectedNodesRecordWithTheNewToken) {
  service.answer_profile(answer(payload_json()));
  // Version 7 is newer than the remembered 6, so the record is accepted and its server and server
  // name replace the old ones.
  service.answer_node_config(answer(node_config_json("n2", 7)));
  auto refreshed = refresh(saved_session(), "n2", {{"n2", {6, "old.example:1", "old.example"}}});
  ASSERT_TRUE(refreshed) << *refreshed.error().message_text();

  EXPECT_EQ(refreshed->connection, (Connection{.server = "n2.example:8443",
                                               .auth = testing::kSavedAuth,
                                               .tls = {.sni = "n2.example"},
                                               .node_id = "n2",
                                               .config_version = 7}));
  EXPECT_EQ(refreshed->account_session->token, "tok-new");
  // The order in the log matters: the profile request carries "tok-old", and its answer brings
  // "tok-new", which the node request must already use.
  auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-old");
  EXPECT_EQ(log[1].path, AccountServiceFake::kNodeConfigPath);
  EXPECT_EQ(log[1].header("Authorization"), "Bearer tok-new");
  EXPECT_EQ(log[1].body, R"({"node_id":"n2"})");
}

TEST_F(RefreshSession, WithoutASelectedNodeTakesTheAnswersCheckedConnection) {
  auto changed = payload_json();
  changed["connection"]["server"] = "moved.example:9443";
  // Version 4 passes against the remembered 3. The second half of the test lowers it to 2, which
  // is refused with the same map.
  changed["connection"]["config_version"] = 4;
  service.answer_profile(answer(changed));
  auto refreshed = refresh(saved_session(), "", {{"n1", {3, "node.example:443", "node.example"}}});
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->connection.server, "moved.example:9443");
  // The tunnel password stays the device credential the session already had.
  EXPECT_EQ(refreshed->connection.auth, testing::kSavedAuth);

  // A record that goes back in version is refused.
  changed["connection"]["config_version"] = 2;
  service.answer_profile(answer(changed));
  EXPECT_EQ(refresh(saved_session(), "", {{"n1", {3, "node.example:443", "node.example"}}}).error(),
            ServiceError::message("线路配置版本回退，旧线路已保留"));
}

TEST_F(RefreshSession, ABlockedAccountSkipsTheNodeAndServiceFailuresPassThrough) {
  auto blocked = payload_json();
  blocked["access"] = {{"allowed", false}, {"reason", "disabled"}};
  service.answer_profile(answer(blocked));
  auto refreshed = refresh(saved_session(), "n1");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(account_block_message(*refreshed), std::string(texts::kAccountDisabled));
  // A blocked account is still a successful refresh, so the caller gets the session with its
  // reason, but no node configuration is requested for it.
  EXPECT_THAT(requests_to(AccountServiceFake::kNodeConfigPath), ::testing::IsEmpty());

  service.answer_profile(answer(payload_json()));
  // The profile step succeeds here, so the 409 comes from the node step, and the whole refresh
  // then fails instead of returning a session that is only half renewed.
  service.answer_node_config(Reply::json(409, "{}"));
  EXPECT_EQ(refresh(saved_session(), "n1").error(),
            ServiceError::message("该线路当前不可用，旧线路已保留"));
  // From here the profile request itself fails. Status 426 with this error code becomes an error
  // kind of its own, while 401 gives the same text as a session without a login.
  service.answer_profile(Reply::json(426, R"({"error":"client_update_required"})"));
  EXPECT_EQ(refresh(saved_session(), "n1").error(), ServiceError::client_update_required());
  service.answer_profile(Reply::json(401, "{}"));
  EXPECT_EQ(refresh(saved_session(), "n1").error(),
            ServiceError::message(std::string(LOGIN_EXPIRED_TEXT)));
}

}  // namespace
}  // namespace kiv
