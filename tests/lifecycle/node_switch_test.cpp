/*
 * Checks how a connection is moved from one session and settings pair to another, and what is left
 * when that fails. apply_connection_update takes the previous pair and the next one. With a core
 * running and changed tunnel parameters it replaces the core and then saves and installs the next
 * pair; otherwise it only saves and installs. If the new core or the save fails, it starts a core
 * for the previous pair again and still answers success, with the reason in the answer's error.
 * The later tests reach the same update through sign-in, account refresh and node selection.
 */
#include "lifecycle/node_switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/core/fake_core.h"
#include "lifecycle/connection_world.h"
#include "lifecycle/node_select.h"
#include "lifecycle/refresh_account.h"
#include "lifecycle/sign_in.h"
#include "service/saved_account.h"

namespace kiv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kNode1;
using testing::kNode2;
using testing::NodeRecord;
using ::testing::StartsWith;

// Entries for the fake core's "runs" list, used in order, one for each start. {healthy, failing,
// healthy} means that the first connect works, the new node's core exits and the restore works.
const nlohmann::json kHealthyRun = nlohmann::json::object();
// The stderr text matters: a test looks for "port busy" in the answer, to show that the core's own
// message reaches the user.
const nlohmann::json kFailingRun = {{"exit_code", 1},
                                    {"stderr", "FATAL[0000] start service: port busy\n"}};

// What a node selection hands over: the session with the node's record (its
// password stays) and the settings with the node selected and remembered.
class NodeSwitch : public testing::ConnectionWorld {
 protected:
  // Gives the helpers a usable pair before anyone has signed in. Tests that connect replace it
  // with copy_previous().
  void SetUp() override {
    previous_session = signed_in_session(kNode1);
    previous_settings = with_state([](Runtime& r) { return r.settings; });
  }

  // The pair in Runtime now, as a caller copies it at its start.
  void copy_previous() {
    // Needs a signed-in Runtime, since the session is dereferenced. Call it after the last change
    // to the session: an update whose previous session no longer equals the one in Runtime can be
    // refused with kAccountChangedRetryText.
    with_state([&](Runtime& r) {
      previous_session = *r.login_session;
      previous_settings = r.settings;
    });
  }

  // Starts from previous_session, so the tunnel password and the account data are kept and only
  // the four fields of the node's record change.
  Session next_session(const NodeRecord& node) const {
    Session next = previous_session;
    next.connection.server = node.server;
    next.connection.tls.sni = node.sni;
    next.connection.node_id = node.node_id;
    next.connection.config_version = node.config_version;
    return next;
  }
  // Adds or overwrites the record of this one node. Records of other nodes stay, as they do in a
  // real selection.
  Settings next_settings(const NodeRecord& node) const {
    Settings next = previous_settings;
    next.selected_node_id = node.node_id;
    next.known_node_configs[node.node_id] = {node.config_version, node.server, node.sni};
    return next;
  }

  Result<StateSnapshot> switch_to(const NodeRecord& node) {
    return apply_connection_update(app, previous_session, previous_settings, next_session(node),
                                   next_settings(node));
  }

  Session previous_session;
  Settings previous_settings;
};

TEST_F(NodeSwitch, MovesTheConnectionToTheNewNode) {
  connect_to(kNode1);
  copy_previous();
  const int old_pid = *core_pid();
  // An old account error, planted to show that a successful switch clears it.
  with_state([](Runtime& r) { r.migration_error = "账号服务暂时不可用，旧连接已保留"; });

  auto answer = switch_to(kNode2);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
  EXPECT_EQ(answer->error, "");
  EXPECT_EQ(answer->migration_error, "");
  EXPECT_EQ(answer->selected_node_id, "n2");
  // The end of a switch is not announced.
  EXPECT_THAT(status_events(), ElementsAre("reconnecting", "tunneling", "routing"));
  // A new pid alone would not prove that the old process has ended, so that is checked separately.
  EXPECT_TRUE(fakes::process_gone(old_pid));
  EXPECT_NE(*core_pid(), old_pid);
  EXPECT_THAT(file_bytes(config_path()), HasSubstr("n2.test"));
  EXPECT_EQ(session_file()->connection, next_session(kNode2).connection);
  EXPECT_EQ(settings_file()->selected_node_id, "n2");
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.login_session->connection.node_id, "n2");
    EXPECT_NE(r.controller_secret, "");
  });
}

struct UpdateCase {
  const char* name;
  bool connected;
  NodeRecord next;
  bool restarts;

  // GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
  friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }
};

// Any difference in the five tunnel parameters restarts a running core; the
// same record, or no core at all, only saves and installs.
const UpdateCase kUpdateCases[] = {
    {"another node", true, kNode2, true},
    {"a new config version only", true, {"n1", kNode1.server, kNode1.sni, 4}, true},
    {"the same record", true, kNode1, false},
    {"another node while disconnected", false, kNode2, false},
};

class ConnectionUpdate : public NodeSwitch, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(ConnectionUpdate, RestartsOnlyForNewTunnelParameters) {
  const UpdateCase& c = GetParam();
  if (c.connected) {
    connect_to(kNode1);
  } else {
    sign_in(signed_in_session(kNode1), "n1");
    // A disconnected Runtime with an error on show. Saving a new pair must leave both the status
    // and the text alone.
    with_state([](Runtime& r) {
      r.status = "error";
      r.error = "VPN Core 已退出（exit code: 1），请重连";
    });
  }
  copy_previous();
  // Kept as an optional, unlike in the test above: without a core it is empty, and empty must
  // still equal empty afterwards.
  const auto pid = core_pid();
  Session next = next_session(c.next);
  // The display name is no tunnel parameter. It gives "the same record" something new to save and
  // shows that such a change does not restart the core.
  next.account.display_name = "Ada Lovelace";

  // Called directly, because switch_to() would build its own next session without the new name.
  auto answer = apply_connection_update(app, previous_session, previous_settings, next,
                                        next_settings(c.next));

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->account, "Ada Lovelace");
  EXPECT_EQ(answer->selected_node_id, c.next.node_id);
  EXPECT_EQ(session_file(), next);
  EXPECT_EQ(settings_file(), next_settings(c.next));
  if (c.restarts) {
    EXPECT_THAT(status_events(), ElementsAre("reconnecting", "tunneling", "routing"));
    EXPECT_NE(core_pid(), pid);
  } else {
    EXPECT_THAT(status_events(), IsEmpty());
    EXPECT_EQ(core_pid(), pid);
    EXPECT_EQ(answer->status, c.connected ? "connected" : "error");
    EXPECT_EQ(answer->error, c.connected ? "" : "VPN Core 已退出（exit code: 1），请重连");
  }
  EXPECT_EQ(core_running(), c.connected);
}

INSTANTIATE_TEST_SUITE_P(Records, ConnectionUpdate, ::testing::ValuesIn(kUpdateCases),
                         testing::CaseName());

struct AccountCommandCase {
  const char* name;
  bool sign_in;  // login_account over an unclaimed session, else refresh_account
  bool new_core_fails;

  friend void PrintTo(const AccountCommandCase& c, std::ostream* os) { *os << c.name; }
};

// The account commands restart a running core through the same update. A
// sign-in's new tunnel password is such a change; when its core fails and
// the previous node comes back, the new session was never installed and its
// credential stays on disk for the next attempt.
const AccountCommandCase kAccountCommandCases[] = {
    {.name = "a sign-in with a new tunnel password", .sign_in = true, .new_core_fails = false},
    {.name = "a refresh with a newer node record", .sign_in = false, .new_core_fails = false},
    {.name = "a sign-in whose new core fails", .sign_in = true, .new_core_fails = true},
};

class AccountCommand : public NodeSwitch,
                       public ::testing::WithParamInterface<AccountCommandCase> {};

TEST_P(AccountCommand, RestartsTheRunningCoreOrBringsThePreviousNodeBack) {
  const AccountCommandCase& c = GetParam();
  // Has to be set before connect_to, whose core uses up the first, healthy entry. The command's
  // new core then fails and the restore gets the last entry.
  if (c.new_core_fails)
    behave({{"runs", {kHealthyRun, kFailingRun, kHealthyRun}}});
  connect_to(kNode1);
  const int old_pid = *core_pid();
  const Connection old_connection = signed_in_session(kNode1).connection;
  // Same id, server and sni, so the version number alone has to cause the restart.
  const NodeRecord newer{"n1", kNode1.server, kNode1.sni, 4};

  Result<StateSnapshot> answer = fail(std::string("not run"));
  if (c.sign_in) {
    // Only the account session in Runtime is dropped, and only after connecting, so the core goes
    // on running with the old tunnel password when the sign-in begins.
    with_state([](Runtime& r) { r.login_session->account_session.reset(); });
    service.answer_login(fakes::Reply::json(200, testing::profile_body({})));
    // The sign-in gets the node it already had, which leaves the new password as the reason for
    // the restart.
    service.answer_node_config(fakes::Reply::json(200, testing::node_config_body(kNode1)));
    answer = login_account(app, "ada", "pw");
  } else {
    answer_refresh({.node = newer}, newer);
    answer = refresh_account(app);
  }

  // Expected in all three cases: a command whose new core failed still succeeds once the previous
  // node is back, and reports the failure in answer->error.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
  // Holds after a restore too, because the previous node comes back in a new process.
  EXPECT_NE(*core_pid(), old_pid);
  const std::optional<std::string> credential = read_device_auth(*protector, data_dir());
  if (c.new_core_fails) {
    EXPECT_THAT(answer->error, StartsWith(std::string(kSwitchRestoredText)));
    ASSERT_TRUE(credential);
    EXPECT_NE(*credential, old_connection.auth);
    EXPECT_EQ(session_file()->connection, old_connection);
    with_state([&](Runtime& r) { EXPECT_EQ(r.login_session->connection, old_connection); });
    // What follows describes a finished switch: no error text, no credential left on disk and the
    // new connection installed.
    return;
  }
  EXPECT_EQ(answer->error, "");
  EXPECT_THAT(status_events(), ElementsAre("reconnecting", "tunneling", "routing"));
  EXPECT_EQ(credential, std::nullopt);
  Connection expected = old_connection;
  if (c.sign_in) {
    const auto logins = service.requests();
    // The client makes the new tunnel password itself and sends it with the login, so the expected
    // value can only be read from the request. The login has to be the first one logged.
    expected.auth = nlohmann::json::parse(logins.at(0).body)["device_auth"];
  } else {
    expected.config_version = 4;
  }
  EXPECT_EQ(session_file()->connection, expected);
  with_state([&](Runtime& r) { EXPECT_EQ(r.login_session->connection, expected); });
  EXPECT_THAT(file_bytes(config_path()), HasSubstr(expected.auth));
}

INSTANTIATE_TEST_SUITE_P(Commands, AccountCommand, ::testing::ValuesIn(kAccountCommandCases),
                         testing::CaseName());

TEST_F(NodeSwitch, ANewCoreThatFailsBringsThePreviousNodeBack) {
  // The three entries are for connect_to, for the core of n2 and for the restored core of n1.
  behave({{"runs", {kHealthyRun, kFailingRun, kHealthyRun}}});
  connect_to(kNode1);
  copy_previous();
  const std::string session_before = file_bytes(session_path());
  const std::string settings_before = file_bytes(settings_path());

  auto answer = switch_to(kNode2);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
  EXPECT_THAT(answer->error, StartsWith(std::string(kSwitchRestoredText)));
  EXPECT_THAT(answer->error, HasSubstr("port busy"));
  EXPECT_EQ(answer->selected_node_id, "n1");
  // The second "reconnecting" is where the restore begins. It goes straight on to "routing",
  // without another "tunneling".
  EXPECT_THAT(status_events(),
              ElementsAre("reconnecting", "tunneling", "routing", "reconnecting", "routing"));
  EXPECT_EQ(file_bytes(session_path()), session_before);
  EXPECT_EQ(file_bytes(settings_path()), settings_before);
  EXPECT_THAT(file_bytes(config_path()), HasSubstr("n1.test"));
  with_state([&](Runtime& r) {
    EXPECT_NE(r.core, nullptr);
    EXPECT_EQ(r.login_session, previous_session);
    EXPECT_EQ(r.settings, previous_settings);
  });
}

TEST_F(NodeSwitch, ASaveFailureEndsTheNewCoreAndRestores) {
  connect_to(kNode1);
  copy_previous();
  // Only settings.json is blocked. The new core starts and session.bin can still be written, so
  // the failure comes late and the restore has both a core and a file to undo.
  block_file(settings_path());
  with_state([](Runtime& r) { r.migration_error = "账号服务暂时不可用，旧连接已保留"; });

  auto answer = switch_to(kNode2);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
  // The answer joins two texts: first that the previous node was restored, then why the switch
  // failed.
  EXPECT_THAT(answer->error,
              StartsWith(std::string(kSwitchRestoredText) + "无法保存线路选择，旧连接已保留："));
  // A restore installs no new account state.
  EXPECT_EQ(answer->migration_error, "账号服务暂时不可用，旧连接已保留");
  EXPECT_THAT(status_events(),
              ElementsAre("reconnecting", "tunneling", "routing", "reconnecting", "routing"));
  // session.bin went back to the previous session.
  EXPECT_EQ(session_file(), previous_session);
  // Three starts, and the restore's core found the new one gone.
  EXPECT_EQ(fakes::fake_core_argv(runtime_dir()).size(), 6u);
  // No two cores ever ran side by side: the old one ended before the new one started, and the new
  // one before the restored one.
  EXPECT_EQ(fakes::fake_core_overlaps(runtime_dir()), 0u);
  EXPECT_THAT(file_bytes(config_path()), HasSubstr("n1.test"));
  EXPECT_TRUE(core_running());
}

TEST_F(NodeSwitch, WhenTheRestoreFailsTooNoCoreRuns) {
  // Here the restore's core fails as well, which is the case that makes the whole command answer
  // with an error.
  behave({{"runs", {kHealthyRun, kFailingRun, kFailingRun}}});
  connect_to(kNode1);
  copy_previous();

  auto answer = switch_to(kNode2);

  ASSERT_FALSE(answer);
  // Both causes go into one text, first that of the switch and then that of the restore. Runtime
  // keeps the same text for the page.
  EXPECT_THAT(answer.error(), StartsWith("切换线路失败："));
  EXPECT_THAT(answer.error(), HasSubstr("；恢复原线路也失败："));
  EXPECT_THAT(status_events(),
              ElementsAre("reconnecting", "tunneling", "routing", "reconnecting", "routing"));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.core, nullptr);
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, answer.error());
    // Port and secret belonged to cores that are gone, so they are cleared with the core. The
    // session and settings stay the previous pair, from which a later connect can start.
    EXPECT_EQ(r.controller_port, 0);
    EXPECT_EQ(r.controller_secret, "");
    EXPECT_EQ(r.login_session, previous_session);
    EXPECT_EQ(r.settings, previous_settings);
  });
}

TEST_F(NodeSwitch, SaveOnlyPathInstallsNothingWhenTheSessionChangedDuringTheFetch) {
  sign_in(signed_in_session(kNode1), "n1");
  // The background refresh updates the session while the node record is
  // still on its way; the selection copied the session before it asked.
  service.script_always(
      "POST", fakes::AccountServiceFake::kNodeConfigPath, [&](const fakes::LoggedRequest&) {
        // Runs while the command waits for its answer, so Runtime changes between the copy the
        // command took and the moment it wants to install.
        with_state([](Runtime& r) { r.login_session->subscription.used_bytes = 999; });
        return fakes::Reply::json(200, testing::node_config_body(kNode2));
      });

  auto answer = select_node_blocking(app, "n2");

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kAccountChangedRetryText);
  // The files already hold the new pair; Runtime keeps the other session.
  EXPECT_EQ(session_file()->connection.node_id, "n2");
  // The 10 comes from the copy made before the request; the 999 set by the handler exists only in
  // Runtime.
  EXPECT_EQ(session_file()->subscription.used_bytes, 10u);
  EXPECT_EQ(settings_file()->selected_node_id, "n2");
  with_state([](Runtime& r) {
    EXPECT_EQ(r.login_session->subscription.used_bytes, 999u);
    EXPECT_EQ(r.login_session->connection.node_id, "n1");
    // Only the session changed in between, yet the new settings are held back too: the pair is
    // installed together or not at all.
    EXPECT_EQ(r.settings.selected_node_id, "n1");
    EXPECT_EQ(r.status, "stopped");
  });
  EXPECT_THAT(status_events(), IsEmpty());
  EXPECT_FALSE(core_running());
}

}  // namespace
}  // namespace kiv
