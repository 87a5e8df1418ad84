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
#include "app/runtime_load.h"
#include "lifecycle/connection_world.h"
#include "platform/data_file.h"
#include "service/saved_account.h"
#include "storage/node_record_use.h"
#include "storage/settings_file.h"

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

// Answers that read as JSON but hold more than any real service sends: each
// fails with its endpoint's text for an invalid answer, nothing is stored,
// and the next start reads every file back as it was.
struct OversizedCase {
  std::string name;
  std::string command;
  std::string args;
  // Scripts the service; `world` is signed in to kNode1 with n1 selected
  // unless `signed_out`.
  std::function<void(fakes::AccountServiceFake&)> answer;
  std::string_view expected;
  bool signed_out = false;

  friend void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }
};

std::string directory_of(std::size_t count, const std::string& display_name = "Tokyo") {
  nlohmann::json directory = nlohmann::json::parse(directory_body());
  nlohmann::json node = directory["nodes"][0];
  node["display_name"] = display_name;
  directory["nodes"] = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i)
    directory["nodes"].push_back(node);
  return directory.dump();
}

std::vector<OversizedCase> oversized_cases() {
  const std::string mega_sni(1'500'000, 's');
  testing::NodeRecord huge_node = kNode2;
  huge_node.sni = mega_sni;
  testing::NodeRecord long_name_node = kNode2;
  long_name_node.sni = std::string(254, 's');
  testing::Profile huge_name;
  huge_name.display_name = std::string(2'500'000, 'A');
  testing::Profile huge_connection;
  huge_connection.node = huge_node;
  constexpr std::string_view kAccountInvalid = "账号服务响应无效，旧连接已保留";
  constexpr std::string_view kNodeConfigInvalid = "线路配置响应无效，旧线路已保留";
  constexpr std::string_view kDirectoryInvalid = "线路目录响应无效";
  const std::string select = R"({"nodeId":"n2"})";
  const std::string login = R"({"identity":"ada#0001","password":"pw"})";
  return {
      {"node record with a 1.5 MB server name", "select_node", select,
       [=](auto& service) {
         service.answer_node_config(Reply::json(200, testing::node_config_body(huge_node)));
       },
       kNodeConfigInvalid},
      {"node record with a server name of 254 bytes", "select_node", select,
       [=](auto& service) {
         service.answer_node_config(Reply::json(200, testing::node_config_body(long_name_node)));
       },
       kNodeConfigInvalid},
      {"sign-in with a 2.5 MB display name", "login_account", login,
       [=](auto& service) {
         service.answer_login(Reply::json(200, testing::profile_body(huge_name)));
       },
       kAccountInvalid, true},
      {"sign-in offering a node with a 1.5 MB server name", "login_account", login,
       [=](auto& service) {
         service.answer_login(Reply::json(200, testing::profile_body(huge_connection)));
       },
       kAccountInvalid, true},
      {"refresh with a 2.5 MB display name", "refresh_account", "{}",
       [=](auto& service) {
         service.answer_profile(Reply::json(200, testing::profile_body(huge_name)));
       },
       kAccountInvalid},
      {"directory with a node name of 4097 bytes", "list_nodes", "{}",
       [](auto& service) {
         service.answer_nodes(Reply::json(200, directory_of(1, std::string(4097, 'T'))));
       },
       kDirectoryInvalid},
      {"directory of 4097 nodes", "list_nodes", "{}",
       [](auto& service) { service.answer_nodes(Reply::json(200, directory_of(4097))); },
       kDirectoryInvalid},
  };
}

class OversizedAnswers : public ConnectionWorld,
                         public ::testing::WithParamInterface<OversizedCase> {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }

  // Signed in to kNode1 with both files saved, as a connect leaves them.
  void save_signed_in() {
    Session session = testing::signed_in_session(kNode1);
    Settings settings = with_state([](Runtime& r) { return r.settings; });
    settings.selected_node_id = kNode1.node_id;
    settings.known_node_configs[kNode1.node_id] = {kNode1.config_version, kNode1.server,
                                                   kNode1.sni};
    ASSERT_TRUE(persist_account_state(*protector, data_dir(), std::nullopt, session, settings));
    with_state([&](Runtime& r) {
      r.login_session = session;
      r.settings = settings;
    });
  }
};

TEST_P(OversizedAnswers, FailAsInvalidStoreNothingAndTheNextStartReadsTheFiles) {
  const OversizedCase& c = GetParam();
  if (!c.signed_out) {
    ASSERT_NO_FATAL_FAILURE(save_signed_in());
  }
  ASSERT_TRUE(save_settings(data_dir(), with_state([](Runtime& r) { return r.settings; })));
  const std::string settings_before = file_bytes(settings_path());
  const std::string session_before = file_bytes(session_path());
  c.answer(service);

  auto outcome = shell->call(c.command, c.args);
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  const fake::CallOutcome answer = outcome.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, c.expected);

  // A sign-in may keep its new device id, nothing of the account.
  const auto settings = settings_file();
  ASSERT_TRUE(settings);
  if (c.signed_out) {
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    EXPECT_TRUE(settings->known_node_configs.empty());
  } else {
    EXPECT_EQ(file_bytes(settings_path()), settings_before);
    EXPECT_EQ(file_bytes(session_path()), session_before);
  }
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.login_session.has_value(), !c.signed_out);
    EXPECT_EQ(r.settings.known_node_configs.size(), settings->known_node_configs.size());
  });

  auto restarted = load_runtime(data_dir(), {.protector = *protector});
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->settings.device_id, settings->device_id);
  EXPECT_EQ(restarted->settings.known_node_configs, settings->known_node_configs);
  EXPECT_EQ(restarted->session_load_error, "");
  if (!c.signed_out) {
    EXPECT_EQ(restarted->login_session, testing::signed_in_session(kNode1));
  }
}

INSTANTIATE_TEST_SUITE_P(BeyondTheirBounds, OversizedAnswers,
                         ::testing::ValuesIn(oversized_cases()), testing::CaseName{});

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Files an earlier version let grow to just under what their reader takes,
// and a valid node record that would take one of them over: the writer
// refuses with its message, keeps the file, and the next start reads both
// files back whole (no new device id, no lost session).
struct NearLimitCase {
  std::string name;
  bool grow_settings;  // settings.json near the limit; else session.bin
  std::string expected;

  friend void PrintTo(const NearLimitCase& c, std::ostream* os) { *os << c.name; }
};

class FilesNearTheirLimit : public ConnectionWorld,
                            public ::testing::WithParamInterface<NearLimitCase> {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }
};

// A device id until settings_to_json is `size` bytes long: a stored one is
// taken whatever its form, where the remembered node records keep to their
// own bound.
void grow_settings_to(Settings& settings, std::size_t size) {
  const std::size_t now = settings_to_json(settings).size();
  ASSERT_LE(now, size);
  settings.device_id.append(size - now, 'd');
  ASSERT_EQ(settings_to_json(settings).size(), size);
}

TEST_P(FilesNearTheirLimit, AWriteTheReaderWouldRefuseKeepsTheOldFile) {
  const NearLimitCase& c = GetParam();
  constexpr std::size_t kLimit = platform::kMaxDataFileBytes;
  Session session = testing::signed_in_session(kNode1);
  Settings settings = with_state([](Runtime& r) { return r.settings; });
  settings.selected_node_id = kNode1.node_id;
  settings.known_node_configs[kNode1.node_id] = {kNode1.config_version, kNode1.server, kNode1.sni};
  if (c.grow_settings) {
    ASSERT_NO_FATAL_FAILURE(grow_settings_to(settings, kLimit - 20));
  } else {
    const std::size_t sealing = protector->protect_data("").value().size();
    session.account.display_name.assign(kLimit - 100 - sealing - session.serialize().size(), 'A');
  }
  ASSERT_TRUE(persist_account_state(*protector, data_dir(), std::nullopt, session, settings));
  with_state([&](Runtime& r) {
    r.login_session = session;
    r.settings = settings;
  });
  const std::string settings_before = file_bytes(settings_path());

  // Valid, and a little longer than the record it replaces.
  testing::NodeRecord next = kNode2;
  next.sni = std::string(253, 'n');
  service.answer_node_config(Reply::json(200, testing::node_config_body(next)));
  auto outcome = shell->call("select_node", R"({"nodeId":"n2"})");
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  const fake::CallOutcome answer = outcome.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, c.expected);
  // The session file may have been rolled back: the same session, sealed anew.
  EXPECT_EQ(file_bytes(settings_path()), settings_before);
  EXPECT_EQ(session_file(), session);

  auto restarted = load_runtime(data_dir(), {.protector = *protector});
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->settings.device_id, settings.device_id);
  EXPECT_EQ(restarted->settings.known_node_configs, settings.known_node_configs);
  EXPECT_EQ(restarted->session_load_error, "");
  EXPECT_EQ(restarted->login_session, session);
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, FilesNearTheirLimit,
    ::testing::Values(
        NearLimitCase{"settings json", true,
                      "无法保存线路选择，旧连接已保留：文件内容超过 4194304 字节，未写入；"
                      "原文件已保留"},
        NearLimitCase{"session bin", false, "无法保存账号资料，旧连接已保留"}),
    testing::CaseName{});

// A settings.json an earlier version grew to just under what its reader
// takes, by remembering node records without a bound. Signed out, so no
// node is remembered in this run: a mode switch, which makes the file a
// little longer, is still saved, since the records keep to their bound from
// the start on.
class GrownSettings : public ConnectionWorld {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }
};

TEST_F(GrownSettings, AModeSwitchIsSavedAfterTheStartThatReadsThem) {
  constexpr std::size_t kLimit = platform::kMaxDataFileBytes;
  Settings grown = Settings::defaults("00112233445566778899aabbccddeeff");
  grown.tip_seen = true;
  grown.selected_node_id = kNode1.node_id;
  grown.known_node_configs[kNode1.node_id] = {kNode1.config_version, kNode1.server, kNode1.sni};
  // Records of one size each: their keys are numbers of five digits.
  const KnownNodeConfig old_record{1, std::string(4000, 's') + ":443", "old.example"};
  const std::size_t before = settings_to_json(grown).size();
  grown.known_node_configs["old-10000"] = old_record;
  const std::size_t each = settings_to_json(grown).size() - before;
  for (std::size_t number = 10001; number < 10000 + (kLimit - 1 - before) / each; ++number)
    grown.known_node_configs["old-" + std::to_string(number)] = old_record;
  ASSERT_NO_FATAL_FAILURE(grow_settings_to(grown, kLimit - 1));
  ASSERT_TRUE(save_settings(data_dir(), grown));

  auto loaded = load_runtime(data_dir(), {.protector = *protector});
  ASSERT_TRUE(loaded) << loaded.error();
  with_state([&](Runtime& r) { r = std::move(*loaded); });
  auto outcome = shell->call("set_mode", R"({"mode":"global"})");
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
  const fake::CallOutcome answer = outcome.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(nlohmann::json::parse(answer.text)["mode"], "global");

  const auto stored = settings_file();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->mode, "global");
  EXPECT_EQ(stored->device_id, grown.device_id);
  EXPECT_EQ(stored->known_node_configs.at(kNode1.node_id), grown.known_node_configs.at("n1"));
  // The records take at most their bound; the device id the rest.
  EXPECT_LE(file_bytes(settings_path()).size(),
            kMaxKnownNodeConfigBytes + grown.device_id.size() + 200);
}

}  // namespace
}  // namespace kiv
