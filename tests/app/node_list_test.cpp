/*
 * Runs the node list command against a fake account service over the curl transport and checks its
 * answer, the requests it sends and what it leaves in the shared state. A test puts a session into
 * the state, scripts the service's reply where one is due, and calls either the body through
 * list_nodes or the dispatcher through call. It then reads the result, the service's request log
 * and the state under its lock.
 */
#include "app/node_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "app/dispatch_fixture.h"
#include "fakes/account/account_service_fake.h"
#include "platform/curl_http_transport.h"
#include "service/build_settings.h"
#include "service/service_texts.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using fakes::Reply;

std::string service_host() {
  return std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size()));
}

constexpr const char* kNode =
    R"({"node_id":"hk-1","display_name":"Hong Kong","line_description":"CN2",)"
    R"("accent_token":"teal","usage_multiplier_tenths":15,"default":true,"selectable":true,)"
    R"("available":true,"status":"ok"})";
// What kNode becomes for the page: camelCase keys, and null for the three fields the service left
// out. It is compared as text, so the order of the keys counts.
constexpr const char* kNodePage =
    R"({"nodeId":"hk-1","displayName":"Hong Kong","lineDescription":"CN2",)"
    R"("accentToken":"teal","usageMultiplierTenths":15,"default":true,"selectable":true,)"
    R"("available":true,"status":"ok","unavailableReason":null,"cpuPercent":null,)"
    R"("cpuSampledAt":null})";

// The two things a request needs: an account session and a claimed migration. The refusal cases
// each take one away.
Session signed_in(std::string token) {
  Session s;
  s.account_session = AccountSession{.token = std::move(token), .expires_at = ""};
  s.migration.claimed = true;
  return s;
}

// The body against the fake account service; the refusals also through
// the real dispatcher.
class ListNodes : public testing::DispatchTest {
 protected:
  void SetUp() override {
    platform::TransportOverrides o;
    o.trusted_ca_pem = service_.ca_pem();
    o.connect_to = {service_.connect_to()};
    o.time_limit = std::chrono::seconds(5);
    ASSERT_TRUE(
        shell_->platform().manage<platform::HttpTransport>(platform::make_curl_transport(o)));
    state_->lock()->data_dir = data_.path();
    DispatchTest::SetUp();
  }
  // Fails a test whose code sent a request that no scripted reply was waiting for.
  void TearDown() override { EXPECT_THAT(service_.unexpected(), ::testing::IsEmpty()); }

  // On a thread that ends here: the TLS library's per-thread state goes with
  // it, where a pool worker would still be alive when the test program ends.
  Result<std::vector<NodeEntry>> list_nodes() {
    // launch::async forces a new thread; the default policy could defer the call and run it on the
    // test's own thread.
    return std::async(std::launch::async, [this] { return list_nodes_blocking(app_); }).get();
  }

  // Takes the state lock itself, for this one statement; nullopt signs out.
  void sign_in(std::optional<Session> session) {
    state_->lock()->login_session = std::move(session);
  }

  testing::TempDir data_;
  fakes::AccountServiceFake service_{service_host()};
};

TEST_F(ListNodes, WithoutAUsableSessionItRefusesWithoutARequest) {
  Session no_account_session = signed_in("t");
  no_account_session.account_session.reset();
  Session unclaimed = signed_in("t");
  unclaimed.migration.claimed = false;
  const struct {
    const char* name;
    std::optional<Session> session;
    std::string answer;
  } cases[] = {
      {"signed out", std::nullopt, "请先登录"},
      {"no account session", no_account_session, std::string(LOGIN_EXPIRED_TEXT)},
      {"migration not claimed", unclaimed, std::string(LOGIN_EXPIRED_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.session);
    const fake::CallOutcome got = call("list_nodes");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, c.answer);
  }
  // Read after the loop, so a request from any of the three cases fails it.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ListNodes, AnswersTheDirectoryInItsOrderWithTheTokenCopiedUnderTheLock) {
  sign_in(signed_in("token-1"));
  // The session changes while the request is on its way: the answer is still
  // the list fetched with the token read before.
  service_.on_request([this](const fakes::LoggedRequest&) { sign_in(signed_in("token-2")); });
  // The second node is not available, yet it must stay in the list and in the order the service
  // gave.
  service_.answer_nodes(Reply::json(200, std::string(R"({"nodes":[)") + kNode + "," +
                                             R"({"node_id":"jp-2","display_name":"Tokyo",)"
                                             R"("line_description":"","accent_token":"",)"
                                             R"("usage_multiplier_tenths":10,"default":false,)"
                                             R"("selectable":true,"available":false,)"
                                             R"("status":"maintenance"}]})"));
  const auto listed = list_nodes();
  ASSERT_TRUE(listed) << listed.error();
  // The expected text stops inside the second entry: the first is compared in full, the second
  // only by its place and id.
  EXPECT_THAT(node_list_to_json(*listed),
              ::testing::StartsWith(std::string("[") + kNodePage + ",{\"nodeId\":\"jp-2\""));
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer token-1");
  // Their records are the last that are forgotten.
  EXPECT_EQ(state_->lock()->record_use.listed,
            (std::set<std::string>{listed->at(0).node_id, "jp-2"}));
}

TEST_F(ListNodes, AnEmptyDirectoryIsAnEmptyList) {
  sign_in(signed_in("t"));
  service_.answer_nodes(Reply::json(200, R"({"nodes":[]})"));
  const auto listed = list_nodes();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(node_list_to_json(*listed), "[]");
}

TEST_F(ListNodes, AServiceFailureIsAnsweredAsItsMessage) {
  sign_in(signed_in("t"));
  service_.answer_nodes(Reply::json(500, R"({"error":"boom"})"));
  const auto listed = list_nodes();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "线路目录暂时不可用");
  // After a failure the set of listed nodes stays unset, which is different from a set that is
  // empty.
  EXPECT_FALSE(state_->lock()->record_use.listed);
}

TEST_F(ListNodes, ARefusedClientVersionEntersTheUpdateRequiredState) {
  sign_in(signed_in("t"));
  service_.answer_nodes(Reply::json(426, R"({"error":"client_update_required"})"));
  const auto listed = list_nodes();
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), ::testing::StartsWith("当前客户端版本过低"));
  // One lock covers both reads, so the flag and the text belong to the same moment. It is released
  // before the wait below, which can last 30 s and would otherwise keep other threads from the
  // state.
  auto runtime = state_->lock();
  EXPECT_TRUE(runtime->update_required);
  EXPECT_EQ(runtime->error, listed.error());
  runtime.unlock();
  EXPECT_TRUE(shell_->wait_for_event("runtime-updated", "\"client_update_required\"",
                                     std::chrono::seconds(30)));
}

}  // namespace
}  // namespace kiv
