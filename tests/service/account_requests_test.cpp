/*
 * Runs sign-in and profile requests through the real curl transport against a local HTTPS fake and
 * checks both directions: the bytes and headers that leave the client, and the payload or
 * ServiceError that comes back. The fixture's transport trusts the fake's CA and maps the
 * service's host name to it. A test scripts a reply, sends, then reads the fake's log. Replies
 * must be queued before the call, as a request without one counts as unexpected and fails the test
 * in TearDown.
 */
#include "service/account_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "account_service_fake.h"
#include "platform/curl_http_transport.h"
#include "service/build_settings.h"
#include "service/client_identity.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::AccountServiceFake;
using fakes::Reply;

// A full answer that the reader accepts. The outcome table also sends it with error statuses, to
// show that a valid body does not rescue them.
constexpr const char* kPayload =
    R"({"account":{"display_name":"Ada"},)"
    R"("subscription":{"used_bytes":1,"quota_bytes":100,"period_end_ts":0,)"
    R"("period_start":"2024-01-01","period_end":"2024-02-01"},)"
    R"("connection":{"server":"node.example:443","tls":{"sni":"node.example"},)"
    R"("node_id":"n1","config_version":3},)"
    R"("session":{"token":"tok","expires_at":"2025-01-01"},)"
    R"("migration":{"claimed":true,"can_auto_claim":false},)"
    R"("access":{"allowed":true,"reason":null}})";

// The sign-in test compares the logged body with this text byte for byte, so key order and spacing
// count.
const std::string kLoginBody =
    R"({"client_version":")" + std::string(CLIENT_VERSION) +
    R"(","device_auth":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
    R"("device_id":"00112233445566778899aabbccddeeff","device_name":"desk",)"
    R"("identity":"ada#1","password":"p w","platform":"windows"})";

std::string service_host() {
  return std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size()));
}

// Header names the client chose itself: the library's own defaults drop out.
std::map<std::string, std::string> own_headers(const fakes::LoggedRequest& request) {
  // Lower case, because names are lowered before the lookup. Host is dropped here and checked on
  // its own in the profile test.
  static const std::set<std::string> library = {"host", "accept", "content-length"};
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : request.headers) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (!library.contains(key))
      out.emplace(key, value);
  }
  return out;
}

class AccountRequestsTest : public ::testing::Test {
 protected:
  // Each call builds a separate transport to the same fake. A test with a stalled reply passes a
  // limit shorter than the stall.
  std::shared_ptr<platform::HttpTransport> transport(std::chrono::milliseconds limit = 5s) {
    platform::TransportOverrides o;
    o.trusted_ca_pem = fake_.ca_pem();
    o.connect_to = {fake_.connect_to()};
    o.time_limit = limit;
    return platform::make_curl_transport(std::move(o));
  }
  void TearDown() override { EXPECT_THAT(fake_.unexpected(), ::testing::IsEmpty()); }

  AccountServiceFake fake_{service_host()};
};

ServiceResult<V2Payload> send_sign_in(platform::HttpTransport& transport, std::string body) {
  auto client = build_service_client(transport);
  // A client that cannot be built ends the call here with that error, before anything is sent.
  if (!client)
    return std::unexpected(client.error());
  return send_account_request(**client, sign_in_request(std::move(body)));
}

TEST_F(AccountRequestsTest, ProfileRequestCarriesTheThreeClientHeadersAndNoOthers) {
  fake_.answer_profile(Reply::json(200, kPayload));
  // *transport() borrows from a temporary shared_ptr, which lives until the full expression ends
  // and so through the whole call.
  auto answer = fetch_profile(*transport(), "tok-123");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->account.display_name, "Ada");
  ASSERT_EQ(answer->session.has_value(), true);
  EXPECT_EQ(answer->session->token, "tok");

  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/v2/profile");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[0].header("Host"), service_host());
  std::map<std::string, std::string> expected = {
      {"authorization", "Bearer tok-123"},
      {"x-kiv-platform", "windows"},
      {"x-kiv-client-version", std::string(CLIENT_VERSION)},
  };
  // Comparing whole maps catches an added header as well as a missing or changed one.
  EXPECT_EQ(own_headers(log[0]), expected);
}

TEST_F(AccountRequestsTest, SignInSendsTheBodyBytesWithOnlyTheJsonContentType) {
  // Replies are used in the order queued: the first sign-in gets the 200, the second the 401.
  fake_.answer_login(Reply::json(200, kPayload));
  fake_.answer_login(Reply::json(401, R"({"error":"bad_credentials"})"));
  auto t = transport();

  ASSERT_TRUE(send_sign_in(*t, kLoginBody));
  // A refused sign-in shows the login-expired text as well.
  auto refused = send_sign_in(*t, kLoginBody);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ServiceError::message(std::string(LOGIN_EXPIRED_TEXT)));

  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& request : log) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v2/session/login");
    EXPECT_EQ(request.body, kLoginBody);
    // No platform, version or authorization header here, unlike the profile request; the client
    // version and platform travel in the body.
    EXPECT_EQ(own_headers(request),
              (std::map<std::string, std::string>{{"content-type", "application/json"}}));
  }
}

struct OutcomeCase {
  const char* name;
  Reply reply;
  std::optional<ServiceError> error;  // none: the payload is accepted
};

ServiceError message(std::string_view text) {
  return ServiceError::message(std::string(text));
}

TEST_F(AccountRequestsTest, EveryOutcomeMapsToItsAnswerOrMessage) {
  // Following this redirect would cause a second request, which the count in the loop would catch.
  Reply redirect = Reply::json(302, "");
  redirect.headers = {{"Location", "https://" + service_host() + "/api/v2/profile?again"}};
  Reply marker_426 =
      Reply::json(426, R"({"error":"client_update_required","min":"0.3.0","x":[1]})");

  // Puts nested arrays beside the marker; a depth of 2 gives "detail":[[]]. At 100,000 a reader
  // that recurses once per level could run out of stack.
  const auto marker_beside = [](std::size_t depth) {
    return Reply::json(426, R"({"error":"client_update_required","detail":)" +
                                std::string(depth, '[') + std::string(depth, ']') + "}");
  };

  // A 426 asks for an update only when the body is one complete JSON object whose own error
  // member, the last one if repeated, is exactly the marker; otherwise it reads as unavailable.
  // 401 gives the login text, and the other error statuses tried here give unavailable even with a
  // valid payload. A 200, 204 or 302 without a payload is an invalid answer. A time-out splits by
  // moment: before the head it is reported as timed out, after a 200 head as an invalid answer.
  const OutcomeCase cases[] = {
      {"201 with a payload", Reply::json(201, kPayload), std::nullopt},
      {"426 with the marker", marker_426, ServiceError::client_update_required()},
      // Further members of any kind, nested to any depth, leave the marker found.
      {"426 marker beside a member 128 levels deep", marker_beside(128),
       ServiceError::client_update_required()},
      {"426 marker beside a member 100,000 levels deep", marker_beside(100'000),
       ServiceError::client_update_required()},
      {"426 marker only inside another member",
       Reply::json(426, R"({"detail":{"error":"client_update_required"}})"),
       message(texts::kAccountUnavailable)},
      {"426 marker repeated, another text last",
       Reply::json(426, R"({"error":"client_update_required","error":"later"})"),
       message(texts::kAccountUnavailable)},
      {"426 marker in an array", Reply::json(426, R"({"error":["client_update_required"]})"),
       message(texts::kAccountUnavailable)},
      {"426 marker with bytes after the object",
       Reply::json(426, R"({"error":"client_update_required"} x)"),
       message(texts::kAccountUnavailable)},
      {"426 marker in capitals", Reply::json(426, R"({"error":"CLIENT_UPDATE_REQUIRED"})"),
       message(texts::kAccountUnavailable)},
      {"426 empty", Reply::json(426, ""), message(texts::kAccountUnavailable)},
      {"426 not JSON", Reply::json(426, "upgrade"), message(texts::kAccountUnavailable)},
      {"426 array", Reply::json(426, R"(["client_update_required"])"),
       message(texts::kAccountUnavailable)},
      {"426 body cut off", Reply::stall_body(426, R"({"error":"client_update_required")", 4s),
       message(texts::kAccountUnavailable)},
      {"401", Reply::json(401, kPayload), message(LOGIN_EXPIRED_TEXT)},
      {"403", Reply::json(403, kPayload), message(texts::kAccountUnavailable)},
      {"404", Reply::json(404, kPayload), message(texts::kAccountUnavailable)},
      {"500", Reply::json(500, kPayload), message(texts::kAccountUnavailable)},
      {"503", Reply::json(503, ""), message(texts::kAccountUnavailable)},
      {"200 not a payload", Reply::json(200, R"({"account":{}})"),
       message(texts::kAccountInvalidAnswer)},
      {"204 empty", Reply::json(204, ""), message(texts::kAccountInvalidAnswer)},
      {"302 not followed", redirect, message(texts::kAccountInvalidAnswer)},
      {"time-out before the head", Reply::stall_head(4s), message(texts::kAccountTimedOut)},
      {"time-out during the body", Reply::stall_body(200, R"({"account":)", 4s),
       message(texts::kAccountInvalidAnswer)},
      {"closed without an answer", Reply::close(), message(texts::kAccountUnreachable)},
  };
  // The short limit only where the reply stalls, so an answer on a loaded
  // machine never meets it.
  auto quick = transport(1500ms);
  auto patient = transport(30s);
  for (const OutcomeCase& c : cases) {
    fake_.answer_profile(c.reply);
    std::size_t before = fake_.requests().size();
    // Stalling replies wait 4 s, past the quick transport's 1.5 s but well within the patient
    // one's 30 s. On the patient transport they would not run into the limit the case is about.
    const bool stalls = c.reply.stall_before_head > 0ms || c.reply.stall_after_head;
    auto answer = fetch_profile(stalls ? *quick : *patient, "tok");
    // Exactly one request per case: no retry after a failure and no second hop.
    EXPECT_EQ(fake_.requests().size(), before + 1) << c.name;
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << *answer.error().message_text();
      EXPECT_EQ(answer->connection.node_id, "n1") << c.name;
    }
  }
}

// Each case breaks before an HTTP request reaches a server, whether in connecting, in the TLS
// handshake or in the token itself, and they all give the same unreachable text.
TEST_F(AccountRequestsTest, FailuresToReachTheServiceAreSendFailures) {
  auto refused = [&] {
    platform::TransportOverrides o;
    o.trusted_ca_pem = fake_.ca_pem();
    // This is curl's connect-to form, host:port:address:port. The URL and the TLS check keep the
    // real name while the connection goes to a loopback port where nobody listens.
    o.connect_to = {service_host() +
                    ":443:127.0.0.1:" + std::to_string(fakes::unused_loopback_port())};
    return platform::make_curl_transport(std::move(o));
  }();
  auto untrusted = [&] {
    platform::TransportOverrides o;
    // The address is right in this case; only the CA differs, so the certificate chain is what
    // fails.
    o.trusted_ca_pem = fakes::make_test_ca("some other CA").pem();
    o.connect_to = {fake_.connect_to()};
    return platform::make_curl_transport(std::move(o));
  }();
  // A trusted certificate for another name: the host-name check must refuse it.
  AccountServiceFake other_host("other.kiv.invalid");
  auto wrong_name = [&] {
    platform::TransportOverrides o;
    o.trusted_ca_pem = other_host.ca_pem();
    o.connect_to = {service_host() + ":443:127.0.0.1:" + std::to_string(other_host.port())};
    return platform::make_curl_transport(std::move(o));
  }();
  struct Case {
    const char* name;
    std::shared_ptr<platform::HttpTransport> transport;
    // A std::string, since one token contains a NUL: a const char* would end there and pass on
    // plain tok. The explicit length of 5 keeps t, o, k, NUL and x.
    std::string token;
  };
  const Case cases[] = {
      {"connection refused", refused, "tok"},
      {"certificate from an unknown CA", untrusted, "tok"},
      {"certificate for another host", wrong_name, "tok"},
      {"token with a line break", transport(), "tok\r\nX-Injected: 1"},
      {"token with a NUL", transport(), std::string("tok\0x", 5)},
  };
  for (const Case& c : cases) {
    auto answer = fetch_profile(*c.transport, c.token);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), message(texts::kAccountUnreachable)) << c.name;
  }
  // The token cases use the working transport, so the empty log shows that they were refused
  // before sending.
  EXPECT_THAT(fake_.requests(), ::testing::IsEmpty());
  EXPECT_THAT(other_host.requests(), ::testing::IsEmpty());
}

class UnbuildableTransport : public platform::HttpTransport {
 public:
  Result<std::unique_ptr<platform::HttpClient>> build_client() override {
    return fail("Failed initialization");
  }
};

TEST(AccountRequests, AClientThatCannotBeBuiltAnswersTheLibraryText) {
  UnbuildableTransport transport;
  auto answer = fetch_profile(transport, "tok");
  ASSERT_FALSE(answer);
  // The text from build_client passes through unchanged; it is not replaced by the unreachable
  // text used when sending fails.
  EXPECT_EQ(answer.error(), ServiceError::message("Failed initialization"));
}

// The fake's own guard: what no test scripted is answered 404 and reported.
TEST(AccountServiceFake, ReportsRequestsNobodyScripted) {
  // Uses its own fake and not the fixture, whose TearDown would fail the test for the very request
  // it provokes.
  AccountServiceFake fake(service_host());
  platform::TransportOverrides o;
  o.trusted_ca_pem = fake.ca_pem();
  o.connect_to = {fake.connect_to()};
  auto answer = fetch_profile(*platform::make_curl_transport(std::move(o)), "tok");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), message(texts::kAccountUnavailable));
  EXPECT_THAT(fake.unexpected(), ::testing::ElementsAre("GET /api/v2/profile"));
}

}  // namespace
}  // namespace kiv
