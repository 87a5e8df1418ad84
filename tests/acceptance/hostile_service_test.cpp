// The account service misbehaving on each endpoint while the window polls:
// the real command table on the fake shell, the real transport against the
// fake service, the fake core. Every call ends with its endpoint's message,
// and get_state keeps being answered within the page's poll time while a
// command waits on the service from a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "lifecycle/connection_world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using testing::ConnectionWorld;
using testing::kNode1;
using testing::kNode2;
using testing::kServiceTimeLimit;

// Half the world's time limit: a get_state that waited for the service
// takes the whole limit, while a busy test machine may add seconds of its
// own to one that did not.
constexpr auto kAnswersWithoutWaiting = std::chrono::milliseconds(kServiceTimeLimit) / 2;
// Beyond the world's time limit, so the client gives up first.
constexpr auto kStall = kServiceTimeLimit + 5s;
constexpr std::size_t kHuge = 4 * 1024 * 1024 + 1;

std::string directory_body() {
  return nlohmann::json{{"nodes",
                         {{{"node_id", "n1"},
                           {"display_name", "Tokyo"},
                           {"line_description", "Premium"},
                           {"accent_token", "blue"},
                           {"usage_multiplier_tenths", 10},
                           {"default", true},
                           {"selectable", true},
                           {"available", true},
                           {"status", "ok"}}}}}
      .dump();
}

enum class Endpoint { login, profile, nodes, node_config };

struct Mode {
  const char* name;
  Reply (*reply)(const std::string& valid);
};

const Mode kModes[] = {
    {"stalls", [](const std::string&) { return Reply::stall_head(kStall); }},
    {"closes without answering", [](const std::string&) { return Reply::close(); }},
    {"huge with its length", [](const std::string&) { return Reply::huge(200, kHuge, false); }},
    {"huge in chunks", [](const std::string&) { return Reply::huge(200, kHuge, true); }},
    {"nested 100000 deep", [](const std::string&) { return Reply::nested(200, 100'000); }},
    {"invalid UTF-8", [](const std::string& valid) { return Reply::invalid_utf8(200, valid); }},
    {"wrongly typed", [](const std::string& valid) { return Reply::wrongly_typed(200, valid); }},
};

// What the page is given for each mode: the time-out, the closed connection,
// and every unreadable answer.
struct Texts {
  std::string_view timed_out, unreachable, invalid;
};
constexpr Texts kAccountTexts{"账号服务连接超时，旧连接已保留",
                              "暂时无法连接账号服务，旧连接已保留",
                              "账号服务响应无效，旧连接已保留"};
constexpr Texts kDirectoryTexts{"线路目录暂时不可用", "线路目录暂时不可用", "线路目录响应无效"};
constexpr Texts kNodeConfigTexts{"线路配置请求超时，旧线路已保留",
                                 "线路配置暂时不可用，旧线路已保留",
                                 "线路配置响应无效，旧线路已保留"};

struct Case {
  std::string name;
  Endpoint endpoint;
  const Mode* mode;

  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

std::vector<Case> all_cases() {
  const std::pair<const char*, Endpoint> endpoints[] = {{"login", Endpoint::login},
                                                        {"profile", Endpoint::profile},
                                                        {"nodes", Endpoint::nodes},
                                                        {"node_config", Endpoint::node_config}};
  std::vector<Case> cases;
  for (const auto& [name, endpoint] : endpoints) {
    for (const Mode& mode : kModes)
      cases.push_back({std::string(name) + " " + mode.name, endpoint, &mode});
  }
  return cases;
}

class HostileService : public ConnectionWorld, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }

  // Calls get_state every 100 ms until `done`; answers the slowest answer.
  std::chrono::milliseconds poll_while(const std::future<fake::CallOutcome>& done,
                                       bool& all_answered) {
    std::chrono::milliseconds slowest{0};
    all_answered = true;
    do {
      const auto asked = std::chrono::steady_clock::now();
      auto answer = shell->call("get_state");
      if (answer.wait_for(30s) != std::future_status::ready || !answer.get().ok) {
        all_answered = false;
        break;
      }
      slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked));
    } while (done.wait_for(100ms) != std::future_status::ready);
    return slowest;
  }
};

TEST_P(HostileService, EachCallEndsWithItsMessageAndTheWindowKeepsAnswering) {
  const Case& c = GetParam();
  std::string command, args = "{}", valid;
  Texts texts;
  switch (c.endpoint) {
    case Endpoint::login:
      command = "login_account";
      args = R"({"identity":"ada#0001","password":"pw"})";
      valid = testing::profile_body({});
      texts = kAccountTexts;
      service.answer_login(c.mode->reply(valid));
      break;
    case Endpoint::profile:
      // A connect goes on with the saved session; the page shows the
      // account's message beside the connection.
      sign_in(testing::signed_in_session(kNode1), "n1");
      command = "connect";
      valid = testing::profile_body({});
      texts = kAccountTexts;
      service.answer_profile(c.mode->reply(valid));
      break;
    case Endpoint::nodes:
      sign_in(testing::signed_in_session(kNode1), "n1");
      command = "list_nodes";
      valid = directory_body();
      texts = kDirectoryTexts;
      service.answer_nodes(c.mode->reply(valid));
      break;
    case Endpoint::node_config:
      sign_in(testing::signed_in_session(kNode1), "n1");
      command = "select_node";
      args = R"({"nodeId":"n2"})";
      valid = testing::node_config_body(kNode2);
      texts = kNodeConfigTexts;
      service.answer_node_config(c.mode->reply(valid));
      break;
  }
  const std::string_view mode = c.mode->name;
  const std::string_view expected = mode == "stalls"                     ? texts.timed_out
                                    : mode == "closes without answering" ? texts.unreachable
                                                                         : texts.invalid;

  auto outcome = shell->call(command, args);
  bool all_answered = false;
  const auto slowest = poll_while(outcome, all_answered);
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  const fake::CallOutcome answer = outcome.get();

  if (c.endpoint == Endpoint::profile) {
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto snapshot = nlohmann::json::parse(answer.text);
    EXPECT_EQ(snapshot["status"], "connected");
    EXPECT_EQ(snapshot["migrationError"], expected);
  } else {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, expected);
  }
  EXPECT_TRUE(all_answered);
  EXPECT_LT(slowest, kAnswersWithoutWaiting) << "get_state waited behind " << command;
}

INSTANTIATE_TEST_SUITE_P(EveryEndpoint, HostileService, ::testing::ValuesIn(all_cases()),
                         testing::CaseName{});

}  // namespace
}  // namespace kiv
