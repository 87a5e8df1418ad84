/*
 * Runs the controller client against a fake core on a loopback port. Each fixture test first calls
 * start(), which spawns the core and waits until its controller answers; behave() then changes the
 * answers of the running core, and fake_core_requests() shows what reached it. The byte counters
 * are also checked on plain JSON, without a core.
 */
#include "core/controller_client.h"
#include "core_fixture.h"

namespace kiv {
namespace {

using nlohmann::json;

class Controller : public testing::CoreFixture {
 protected:
  // A running fake core whose controller answers.
  void start(const json& behaviour = json::object()) {
    auto core = spawn(behaviour);
    ASSERT_TRUE(core) << core.error();
    core_.emplace(std::move(*core));
    auto client = ControllerClient::create(kReadinessLimit);
    ASSERT_TRUE(client);
    // Polled, because a process just started need not be listening yet.
    ASSERT_TRUE(fakes::eventually([&] { return controller_ready(*client, port_, secret_); }));
  }

  std::string live_mode() {
    auto client = ControllerClient::create(kTrafficLimit);
    auto answer = client->request("GET", port_, secret_, "/configs", std::nullopt, true);
    // The error text is returned in place of a mode, so a failed request shows up in the caller's
    // comparison.
    if (!answer)
      return answer.error();
    return json::parse(answer->body).value("mode", "");
  }

  // Filled by start() and held for the rest of the test; as a member of the derived class it is
  // destroyed before the fixture's own members.
  std::optional<CoreProcess> core_;
};

TEST_F(Controller, ReadinessNeedsTheBearerSecret) {
  start();
  auto client = ControllerClient::create(kReadinessLimit);
  ASSERT_TRUE(client);
  EXPECT_FALSE(controller_ready(*client, port_, "wrong"));
  EXPECT_FALSE(controller_ready(*client, fakes::free_loopback_port(), secret_));

  // A refused request is still an answer: the call succeeds, and the caller has to look at the
  // status.
  auto answer = fetch_core_connections(port_, "wrong", *client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, "{\"message\":\"Unauthorized\"}\n");

  auto requests = fakes::fake_core_requests(runtime_);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["authorization"], "Bearer wrong");
}

TEST_F(Controller, ReadsTheTwoCounters) {
  // The pair gives downloaded bytes first, then uploaded.
  start({{"connections", {{"totals", {{1000, 2000}}}}}});
  auto client = ControllerClient::create(kTrafficLimit);
  auto answer = fetch_core_connections(port_, secret_, *client);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  auto body = read_core_connections(*answer);
  ASSERT_TRUE(body);
  EXPECT_EQ(read_byte_counter(*body, "downloadTotal"), 1000u);
  EXPECT_EQ(read_byte_counter(*body, "uploadTotal"), 2000u);
  EXPECT_FALSE(read_core_connections(ControllerAnswer{200, "not json"}));
}

// 18446744073709551615 is 2^64 - 1, the largest value that fits; one more gives nullopt instead of
// wrapping round. 1e3 is refused though it equals 1000, because JSON parsing makes it a
// floating-point number.
TEST(ByteCounter, OnlyAnIntegerWithin64BitsCounts) {
  struct Case {
    const char* body;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {R"({"downloadTotal":0})", 0u},
      {R"({"downloadTotal":18446744073709551615})", 18446744073709551615u},
      {R"({"downloadTotal":18446744073709551616})", std::nullopt},
      {R"({"downloadTotal":12.5})", std::nullopt},
      {R"({"downloadTotal":-3})", std::nullopt},
      {R"({"downloadTotal":1e3})", std::nullopt},
      {R"({"downloadTotal":"5"})", std::nullopt},
      {R"({"downloadTotal":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_byte_counter(json::parse(c.body), "downloadTotal"), c.value) << c.body;
  }
}

TEST_F(Controller, ModeSwitchSendsExactlyTheControllerModeName) {
  start();
  struct Case {
    const char* mode;
    const char* body;
    const char* live;
  };
  // The exact text "global" asks for Global; "strict" and the capitalised "Global" ask for Rule.
  // Coming after a global row, the strict one has a mode to change.
  const Case cases[] = {
      {"global", R"({"mode":"Global"})", "Global"}, {"rule", R"({"mode":"Rule"})", "Rule"},
      {"global", R"({"mode":"Global"})", "Global"}, {"strict", R"({"mode":"Rule"})", "Rule"},
      {"Global", R"({"mode":"Rule"})", "Rule"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(switch_core_mode(port_, secret_, c.mode)) << c.mode;
    // Read before live_mode(), which sends a GET of its own.
    json request = fakes::fake_core_requests(runtime_).back();
    EXPECT_EQ(request["method"], "PATCH");
    EXPECT_EQ(request["path"], "/configs");
    EXPECT_EQ(request["body"], c.body);
    EXPECT_EQ(request["authorization"], "Bearer " + secret_);
    EXPECT_EQ(request["content_type"], "application/json");
    EXPECT_EQ(live_mode(), c.live) << c.mode;
  }
}

TEST_F(Controller, ModeSwitchFailsOnErrorStatusesOnly) {
  start();
  struct Case {
    int status;
    bool ok;
  };
  // A redirect passes as success; the 4xx and 5xx statuses do not.
  const Case cases[] = {{204, true},  {200, true},  {302, true},
                        {400, false}, {404, false}, {503, false}};
  for (const auto& c : cases) {
    behave({{"configs", {{"status", c.status}}}});
    auto result = switch_core_mode(port_, secret_, "global");
    EXPECT_EQ(result.has_value(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_EQ(result.error(), "模式切换失败");
    }
  }
  EXPECT_EQ(switch_core_mode(fakes::free_loopback_port(), secret_, "rule").error(), "模式切换失败");
  EXPECT_EQ(switch_core_mode(port_, "wrong", "rule").error(), "模式切换失败");
}

TEST_F(Controller, RequestsKeepTheirTimeLimit) {
  start();
  // Set after start(), whose wait for readiness would suffer the delay too. Both limits have to
  // stay under these 700 ms for the calls to fail.
  behave({{"connections", {{"delay_ms", 700}}}});
  auto traffic = ControllerClient::create(kTrafficLimit);
  auto answer = fetch_core_connections(port_, secret_, *traffic);
  EXPECT_FALSE(answer);
  auto ready = ControllerClient::create(kReadinessLimit);
  EXPECT_FALSE(controller_ready(*ready, port_, secret_));
}

}  // namespace
}  // namespace kiv
