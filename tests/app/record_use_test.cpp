// Which remembered node records go first once they outgrow their bound
// depends on what this run noted of them: the nodes the last node list
// offered go last. A node list read while a connect or an account refresh
// waits on the service must still count after that operation has installed
// the settings it copied at its start. The real command table on the fake
// shell, the service holding the profile answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "lifecycle/connection_world.h"
#include "storage/node_record_use.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using fakes::AccountServiceFake;
using fakes::Reply;
using testing::ConnectionWorld;
using testing::kNode1;
using testing::kNode2;

// What the remembered records take in settings.json.
std::size_t records_bytes(Settings settings) {
  const std::size_t with_records = settings_to_json(settings).size();
  settings.known_node_configs.clear();
  return with_records - settings_to_json(settings).size() + 1;
}

std::string directory_of(const std::vector<std::string>& node_ids) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const std::string& node_id : node_ids) {
    nodes.push_back({{"node_id", node_id},
                     {"display_name", node_id},
                     {"line_description", ""},
                     {"accent_token", ""},
                     {"usage_multiplier_tenths", 10},
                     {"default", false},
                     {"selectable", true},
                     {"available", true},
                     {"status", "ok"}});
  }
  return nlohmann::json{{"nodes", nodes}}.dump();
}

struct HeldCase {
  std::string name;
  std::string command;  // copies the settings, waits on the profile, installs them

  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class RecordUse : public ConnectionWorld, public ::testing::WithParamInterface<HeldCase> {
 protected:
  void SetUp() override {
    shell::AppSpec spec;
    spec.on_command = dispatch_command;
    ASSERT_TRUE(shell->start(std::move(spec)));
  }

  fake::CallOutcome call(std::string command, std::string args = "{}") {
    auto outcome = shell->call(std::move(command), std::move(args));
    if (outcome.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return outcome.get();
  }
};

TEST_P(RecordUse, ANodeListReadMeanwhileOutlivesTheInstallOfTheCopiedSettings) {
  sign_in(testing::signed_in_session(), kNode1.node_id);
  // Three records of earlier runs, a third of the bound each, that together
  // with the selected node's leave less room than one more record takes.
  const std::vector<std::string> earlier{"a-listed", "b-listed", "z-unlisted"};
  with_state([&](Runtime& r) {
    r.settings.known_node_configs[kNode1.node_id] = {kNode1.config_version, kNode1.server,
                                                     kNode1.sni};
    for (const std::string& node_id : earlier) {
      r.settings.known_node_configs[node_id] = {
          1, std::string(kMaxKnownNodeConfigBytes / 3 - 200, 's') + ":443", "old.example"};
    }
    const std::size_t room = kMaxKnownNodeConfigBytes - 100 - records_bytes(r.settings);
    r.settings.known_node_configs["z-unlisted"].server.insert(0, room, 's');
    ASSERT_EQ(records_bytes(r.settings), kMaxKnownNodeConfigBytes - 100);
  });

  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service.script_always("GET", AccountServiceFake::kProfilePath, [&](const auto&) {
    arrived.set_value();
    // Bounded, so that a test that fails still ends.
    released.wait_for(60s);
    return Reply::json(200, testing::profile_body({}));
  });
  service.answer_node_config(Reply::json(200, testing::node_config_body(kNode1)));
  auto held = shell->call(GetParam().command);
  ASSERT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready);
  service.answer_nodes(
      Reply::json(200, directory_of({kNode1.node_id, kNode2.node_id, "a-listed", "b-listed"})));
  const fake::CallOutcome listed = call("list_nodes");
  release.set_value();
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(held.wait_for(60s), std::future_status::ready);
  const fake::CallOutcome installed = held.get();
  ASSERT_TRUE(installed.ok) << installed.text;

  // The next node's record takes the records beyond their bound.
  testing::NodeRecord next = kNode2;
  next.sni = std::string(253, 'n');
  service.answer_node_config(Reply::json(200, testing::node_config_body(next)));
  const fake::CallOutcome selected = call("select_node", R"({"nodeId":"n2"})");
  ASSERT_TRUE(selected.ok) << selected.text;

  const auto stored = settings_file();
  ASSERT_TRUE(stored);
  std::vector<std::string> kept;
  for (const auto& [node_id, record] : stored->known_node_configs)
    kept.push_back(node_id);
  EXPECT_EQ(kept,
            (std::vector<std::string>{"a-listed", "b-listed", kNode1.node_id, kNode2.node_id}));
}

INSTANTIATE_TEST_SUITE_P(HeldOperations, RecordUse,
                         ::testing::Values(HeldCase{"connect", "connect"},
                                           HeldCase{"account refresh", "refresh_account"}),
                         testing::CaseName{});

}  // namespace
}  // namespace kiv
