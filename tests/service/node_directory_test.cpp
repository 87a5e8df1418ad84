/*
 * Tests the two calls that ask the account service about nodes, fetch_node_directory and
 * fetch_node_config, and the code that uses a directory answer. A test queues replies on the fake
 * service, makes the call, then compares the result and, where it matters, the logged request.
 * Failures travel as ServiceError: finish_list_nodes turns one into the text for its caller and
 * may enter the update state under the lifecycle gate, while monitor_node_directory reduces it to
 * no value. Both fixtures that own a fake also require in TearDown that it noted nothing
 * unexpected.
 */
#include "service/node_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_service_fake.h"
#include "core/fake_name_resolver.h"
#include "service/build_settings.h"
#include "service/client_identity.h"
#include "service/fake_transport.h"
#include "service/node_texts.h"
#include "service/service_fixture.h"
#include "service/service_texts.h"
#include "service/update_required.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::AccountServiceFake;
using fakes::Reply;

// The entries differ on purpose-relevant fields: tokyo has a CPU sample and no unavailable_reason,
// hk has the reason and no CPU fields, so decoding has to accept either set being absent. The
// pieces join into one JSON text, so a comma at the end of a piece belongs to the document.
constexpr const char* kTwoNodes =
    R"({"nodes":[{"node_id":"tokyo","display_name":"东京","line_description":"IPLC",)"
    R"("accent_token":"red","usage_multiplier_tenths":15,"default":false,"selectable":true,)"
    R"("available":true,"status":"ok","cpu_percent":41,"cpu_sampled_at":1700000000},)"
    R"({"node_id":"hk","display_name":"香港","line_description":"","accent_token":"",)"
    R"("usage_multiplier_tenths":10,"default":true,"selectable":false,"available":false,)"
    R"("status":"down","unavailable_reason":"maintenance"}]})";

// The id is spliced in as it is, without JSON escaping, so pass only ids that need none; an id
// with quotes needs its answer written out by hand.
std::string node_config(std::string_view node_id) {
  return R"({"connection":{"server":"jp.example:443","tls":{"sni":"jp.example"},"node_id":")" +
         std::string(node_id) + R"(","config_version":7}})";
}

std::string service_host() {
  return std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size()));
}

ServiceError message(std::string_view text) {
  return ServiceError::message(std::string(text));
}

class NodeCalls : public ::testing::Test {
 protected:
  // The limit bounds how long the transport waits on a reply; tests with stalling replies pass a
  // shorter one.
  std::shared_ptr<platform::HttpTransport> transport(std::chrono::milliseconds limit = 5s) {
    return testing::transport_to(fake_, fake_.connect_to(), limit);
  }
  void TearDown() override { EXPECT_THAT(fake_.unexpected(), ::testing::IsEmpty()); }

  AccountServiceFake fake_{service_host()};
};

// Replies are handed out in the order they were queued: the first call gets the two nodes, the
// second an empty list, which is a success with no entries and not a failure.
TEST_F(NodeCalls, DirectoryIsTheServicesListInItsOrder) {
  fake_.answer_nodes(Reply::json(200, kTwoNodes));
  fake_.answer_nodes(Reply::json(200, R"({"nodes":[]})"));
  auto t = transport();

  auto nodes = fetch_node_directory(*t, "tok-1");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].node_id, "tokyo");
  EXPECT_EQ((*nodes)[0].cpu_percent, 41);
  EXPECT_EQ((*nodes)[1].node_id, "hk");
  EXPECT_EQ((*nodes)[1].unavailable_reason, "maintenance");
  auto empty = fetch_node_directory(*t, "tok-1");
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, ::testing::IsEmpty());

  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[0].header("X-Kiv-Platform"), "windows");
  EXPECT_EQ(log[0].header("X-Kiv-Client-Version"), CLIENT_VERSION);
  // The GET has no body, so it must not declare a content type either.
  EXPECT_EQ(log[0].header("Content-Type"), std::nullopt);
}

TEST_F(NodeCalls, NodeConfigSendsTheNodeIdAsTheOnlyKey) {
  // Quotes and non-ASCII letters in one id show both halves of the encoding: in the request body
  // the quotes are escaped and the letters go out as plain UTF-8.
  const std::string id = "东京 \"1\"";
  // Inside the raw string the backslashes reach the wire, so the id decodes back to exactly the
  // one requested; any other result would be refused as a mismatch. The extra "auth" key must
  // neither fail the decoding nor show up in the record.
  fake_.answer_node_config(Reply::json(200, R"({"connection":{"server":"jp.example:443",)"
                                            R"("tls":{"sni":"jp.example"},"node_id":"东京 \"1\"",)"
                                            R"("config_version":7,"auth":"ignored"}})"));
  auto record = fetch_node_config(*transport(), "tok-2", id);
  ASSERT_TRUE(record) << *record.error().message_text();
  EXPECT_EQ(record->connection,
            (RemoteConnection{"jp.example:443", Tls{"jp.example"}, "东京 \"1\"", 7}));

  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, R"({"node_id":"东京 \"1\""})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(log[0].header("X-Kiv-Platform"), "windows");
  EXPECT_EQ(log[0].header("X-Kiv-Client-Version"), CLIENT_VERSION);
}

// One reply given to both calls, with the error that each of them must make of it.
struct MappingCase {
  const char* name;
  Reply reply;
  ServiceError directory;
  ServiceError config;
};

// The two calls side by side: they differ on 401, 409 and time-outs.
TEST_F(NodeCalls, EveryFailureMapsToEachCallsOwnText) {
  // As long as the whole cap, so any JSON put in front of it takes the body over the cap.
  const std::string limit_padding(platform::kServiceBodyLimit, ' ');
  // Points back at the fake's own host, so a transport that followed it would send the fake a
  // further request instead of answering with the 302 itself.
  Reply redirect = Reply::json(302, "");
  redirect.headers = {{"Location", "https://" + service_host() + "/elsewhere"}};
  const ServiceError update = ServiceError::client_update_required();
  // Statuses from 401 up fail by status, with 426 told apart by its body: only the
  // client_update_required marker gives the update error. 200, 204 and 302 are no failures by
  // status, so they reach the decoder and end in the invalid-answer texts. A time-out counts by
  // its moment as well: before the head there is no answer, after it there is a broken one.
  const MappingCase cases[] = {
      {"time-out before the head", Reply::stall_head(4s), message(texts::kNodeDirectoryUnavailable),
       message(texts::kNodeConfigTimedOut)},
      {"closed without an answer", Reply::close(), message(texts::kNodeDirectoryUnavailable),
       message(texts::kNodeConfigUnavailable)},
      {"426 with the marker", Reply::json(426, R"({"error":"client_update_required"})"), update,
       update},
      {"426 with another error", Reply::json(426, R"({"error":"upgrade"})"),
       message(texts::kAccountUnavailable), message(texts::kAccountUnavailable)},
      {"426 without JSON", Reply::json(426, "Upgrade Required"),
       message(texts::kAccountUnavailable), message(texts::kAccountUnavailable)},
      {"409", Reply::json(409, ""), message(texts::kNodeDirectoryUnavailable),
       message(texts::kNodeUnavailable)},
      {"401", Reply::json(401, ""), message(texts::kNodeDirectoryUnavailable),
       message(LOGIN_EXPIRED_TEXT)},
      {"403", Reply::json(403, ""), message(texts::kNodeDirectoryUnavailable),
       message(texts::kNodeConfigUnavailable)},
      {"599", Reply::json(599, ""), message(texts::kNodeDirectoryUnavailable),
       message(texts::kNodeConfigUnavailable)},
      {"200 not the record", Reply::json(200, R"({"nodes":{}})"),
       message(texts::kNodeDirectoryInvalidAnswer), message(texts::kNodeConfigInvalidAnswer)},
      {"204", Reply::json(204, ""), message(texts::kNodeDirectoryInvalidAnswer),
       message(texts::kNodeConfigInvalidAnswer)},
      {"302 not followed", redirect, message(texts::kNodeDirectoryInvalidAnswer),
       message(texts::kNodeConfigInvalidAnswer)},
      {"time-out during the body", Reply::stall_body(200, R"({"nodes":)", 4s),
       message(texts::kNodeDirectoryInvalidAnswer), message(texts::kNodeConfigInvalidAnswer)},
      // A valid answer one byte over the cap: not read, whatever it holds.
      {"body over the cap", Reply::json(200, R"({"nodes":[]})" + limit_padding),
       message(texts::kNodeDirectoryInvalidAnswer), message(texts::kNodeConfigInvalidAnswer)},
  };
  // The short limit only where the reply stalls, so an answer on a loaded
  // machine never meets it.
  auto quick = transport(1500ms);
  auto patient = transport(30s);
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both queues get the same reply, and each of the two calls below takes one, so no case leaves
    // a reply behind for the next.
    fake_.answer_nodes(c.reply);
    fake_.answer_node_config(c.reply);
    // Either kind of stall lasts 4 s against the quick transport's 1.5 s, so the limit is reached
    // long before the reply goes on.
    const bool stalls = c.reply.stall_before_head > 0ms || c.reply.stall_after_head;
    auto& t = stalls ? *quick : *patient;
    auto nodes = fetch_node_directory(t, "tok");
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error(), c.directory);
    auto record = fetch_node_config(t, "tok", "jp");
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), c.config);
  }
  // A call that failed before asking the service would leave its reply here, even if its error
  // text happened to match.
  EXPECT_EQ(fake_.unused_replies(), 0u);
}

TEST_F(NodeCalls, AnswersUpToTheCapAndOfAnyNonFailureStatusAreDecoded) {
  const std::string directory = R"({"nodes":[]})";
  const std::string config = node_config("jp");
  // Trailing spaces are valid JSON, so the first body is padded to exactly kServiceBodyLimit bytes
  // and must still be read: the cap itself is allowed. 201 and 399 show that the decoder decides
  // for every status tried below 400, not for 200 alone.
  const Reply replies[] = {
      Reply::json(200,
                  directory + std::string(platform::kServiceBodyLimit - directory.size(), ' ')),
      Reply::json(201, directory),
      Reply::json(399, directory),
  };
  // These carry the id "jp" that the loop asks for; with another id they would fail as a mismatch
  // and say nothing about size or status.
  const Reply config_replies[] = {
      Reply::json(200, config + std::string(platform::kServiceBodyLimit - config.size(), ' ')),
      Reply::json(201, config),
      Reply::json(399, config),
  };
  auto t = transport();
  for (std::size_t i = 0; i < std::size(replies); ++i) {
    SCOPED_TRACE(i);
    fake_.answer_nodes(replies[i]);
    fake_.answer_node_config(config_replies[i]);
    EXPECT_TRUE(fetch_node_directory(*t, "tok"));
    EXPECT_TRUE(fetch_node_config(*t, "tok", "jp"));
  }
}

TEST_F(NodeCalls, NodeConfigForAnotherNodeIsRefused) {
  // Both answers are complete records, so only the comparison of ids can refuse them: first "hk"
  // when "jp" was asked for, then "jp" when "jp " was.
  fake_.answer_node_config(Reply::json(200, node_config("hk")));
  fake_.answer_node_config(Reply::json(200, node_config("jp")));
  auto t = transport();
  auto other = fetch_node_config(*t, "tok", "jp");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), message(texts::kNodeConfigMismatch));
  // Byte-equal: an id with a space around it is another id.
  auto spaced = fetch_node_config(*t, "tok", "jp ");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(), message(texts::kNodeConfigMismatch));
}

// Fails before there is a client to send with, so no request can be made through it.
class UnbuildableTransport : public platform::HttpTransport {
 public:
  Result<std::unique_ptr<platform::HttpClient>> build_client() override {
    return fail("Failed initialization");
  }
};

// With no client there is no service answer to map, so both calls hand on the library's own words
// instead of their texts from the mapping table.
TEST(NodeCallsWithoutClient, AnswerTheLibraryText) {
  UnbuildableTransport transport;
  EXPECT_EQ(fetch_node_directory(transport, "tok").error(), message("Failed initialization"));
  EXPECT_EQ(fetch_node_config(transport, "tok", "jp").error(), message("Failed initialization"));
}

class FinishListNodes : public testing::ServiceFixture {};

// A list and an ordinary message both leave the runtime alone: no update state and no event to the
// page. The failure comes out as the bare text, no longer as a ServiceError.
TEST_F(FinishListNodes, ListsAndMessagesPassThroughUntouched) {
  std::vector<NodeEntry> nodes(2);
  nodes[1].node_id = "hk";
  auto listed = finish_list_nodes(app(), nodes);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, nodes);
  auto failed =
      finish_list_nodes(app(), service_fail(std::string(texts::kNodeDirectoryUnavailable)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), texts::kNodeDirectoryUnavailable);
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
  with_state([](Runtime& r) { EXPECT_FALSE(r.update_required); });
}

TEST_F(FinishListNodes, RefusedVersionWaitsForTheGateAndEntersTheUpdateState) {
  auto held = gate_->lock();
  // Runs on another thread because the call has to block on the gate this thread is holding.
  auto finished = std::async(std::launch::async, [&] {
    return finish_list_nodes(app(), std::unexpected(ServiceError::client_update_required()));
  });
  // Still unfinished after 200 ms means that it is waiting for the gate; a call that skipped the
  // gate would be done by now.
  EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout);
  // Must come before get(), which would otherwise wait forever for a thread that is itself waiting
  // for the gate.
  held.unlock();

  auto answer = finished.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), UPDATE_REQUIRED_TEXT);
  with_state([](Runtime& r) { EXPECT_TRUE(r.update_required); });
  // The event is compared as JSON text, so the quotes are part of the expected value.
  EXPECT_EQ(runtime_updates(), std::vector<std::string>{R"("client_update_required")"});
}

// The update state may only be entered with the gate held. When locking fails, the caller gets the
// lock's error in place of the update text, and neither the flag nor an event appears.
TEST_F(FinishListNodes, PoisonedGateAnswersTheLockTextAndEntersNothing) {
  poison(*gate_);
  auto answer = finish_list_nodes(app(), std::unexpected(ServiceError::client_update_required()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "lifecycle lock failed");
  with_state([](Runtime& r) { EXPECT_FALSE(r.update_required); });
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

// Answers every echo with 20, which the cycle test then expects to find as rtt_ms.
class SteadyProber final : public platform::IcmpProber {
 public:
  std::optional<std::uint32_t> echo(const platform::Ipv4Address&) override { return 20; }
};

// The round-trip monitor's load source is the real directory call.
class MonitorNodeDirectory : public testing::ServiceFixture {
 protected:
  MonitorNodeDirectory() {
    // Installed before a test body runs, so the load source made from app() sends its requests to
    // the fake. The fake is a member and thus already built when the constructor body starts.
    shell_->platform().manage<platform::HttpTransport>(
        testing::transport_to(fake_, fake_.connect_to()));
  }
  void TearDown() override { EXPECT_THAT(fake_.unexpected(), ::testing::IsEmpty()); }

  AccountServiceFake fake_{service_host()};
};

TEST_F(MonitorNodeDirectory, ConnectedNodesLoadComesFromTheService) {
  fake_.answer_nodes(Reply::json(200, kTwoNodes));
  with_state([](Runtime& r) {
    Session session;
    // The node id picks the entry of the directory whose load is taken: "tokyo" has 41 percent
    // sampled at 1700000000, while "hk" has no sample at all.
    session.connection = Connection{"jp.example:443", "pw", Tls{"jp.example"}, "tokyo", 7};
    session.account_session = AccountSession{"tok-9", "later"};
    r.login_session = session;
    r.status = "connected";
    r.controller_port = 9090;
    r.controller_secret = "secret";
  });
  // The same instant starts the monitor's memory and is all its clock ever returns, so no time
  // passes during the cycle and the result does not hang on the machine's speed.
  const auto now = std::chrono::steady_clock::now();
  // The resolver's fixed loopback address and the steady prober keep DNS and ICMP out of the test;
  // only the directory request is real, and it goes to the fake.
  RttMonitorSeams seams{[now] { return now; },
                        std::make_shared<testing::FakeNameResolver>(
                            std::vector<IpAddress>{testing::v4(127, 0, 0, 7)}),
                        std::make_shared<SteadyProber>(), monitor_node_directory(app())};
  RttMonitorMemory memory = rtt_monitor_memory(now);

  run_rtt_monitor_cycle(*state_, seams, memory);

  with_state([](Runtime& r) {
    EXPECT_EQ(r.rtt_ms, 20u);
    EXPECT_EQ(r.node_load_percent, 41);
    EXPECT_EQ(r.node_load_sampled_at, 1700000000u);
  });
  // One cycle asks for the directory once, with the token of the session's account and not the
  // controller secret.
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].header("Authorization"), "Bearer tok-9");
}

// The 426 carries the very marker that makes finish_list_nodes enter the update state. Here it
// must count as no value, just like the 500, so a background reading cannot change the state of
// the app.
TEST_F(MonitorNodeDirectory, AnyFailureGivesNothingAndEntersNoState) {
  fake_.answer_nodes(Reply::json(426, R"({"error":"client_update_required"})"));
  fake_.answer_nodes(Reply::json(500, ""));
  auto fetch = monitor_node_directory(app());
  EXPECT_EQ(fetch("tok"), std::nullopt);
  EXPECT_EQ(fetch("tok"), std::nullopt);
  with_state([](Runtime& r) { EXPECT_FALSE(r.update_required); });
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kiv
