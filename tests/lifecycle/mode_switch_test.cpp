/*
 * Drives set_mode_blocking against a fake core and checks where a mode change shows: the answer,
 * the PATCH bodies the core's controller got, the settings in Runtime and on disk, and the events
 * sent to the shell. Between rule and global the running core is patched and keeps its process;
 * into or out of strict it is ended and another one started. A test usually connects in a starting
 * mode, switches, then compares. The failure tests check how much of the old state is left, which
 * depends on how far the switch had come.
 */
#include "lifecycle/mode_switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/core_integrity.h"
#include "fakes/core/fake_core.h"
#include "lifecycle/connection_world.h"
#include "service/update_required.h"

namespace kiv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kNode1;
using testing::Profile;

class ModeSwitch : public testing::ConnectionWorld {
 protected:
  // Changes the mode in Runtime only. It has to happen before connecting, because the core's
  // configuration depends on the mode: strict gives the tunnel two addresses, rule gives it one.
  void start_in(std::string mode) {
    with_state([&](Runtime& r) { r.settings.mode = std::move(mode); });
  }
  void connect_in(std::string mode) {
    start_in(std::move(mode));
    connect_to(kNode1);
  }
  // PATCH bodies the core's controller received, in order.
  std::vector<std::string> patches() const {
    // The request log is a file in the runtime directory and keeps growing across connections, so
    // the result covers every core started since the log was last removed. Requests with another
    // method are skipped.
    std::vector<std::string> bodies;
    for (const auto& request : fakes::fake_core_requests(runtime_dir())) {
      if (request.value("method", "") == "PATCH")
        bodies.push_back(request.value("body", ""));
    }
    return bodies;
  }
  std::string mode_now() {
    return with_state([](Runtime& r) { return r.settings.mode; });
  }
  // Addresses of the tunnel interface in the running core's configuration.
  std::size_t tunnel_addresses() const { return core_config()["inbounds"][0]["address"].size(); }
  // A reconnect refreshes the account and the selected node first.
  void expect_reconnect() { answer_refresh(Profile{}, kNode1); }
};

TEST_F(ModeSwitch, RefusesAnythingButTheThreeModes) {
  connect_in("rule");
  const std::string settings_before = file_bytes(settings_path());
  // Wrong case, a blank at either end, the empty word and an unknown word are all refused, so the
  // input is neither trimmed nor case-folded. "Rule" is refused although the controller's own
  // PATCH body spells it that way.
  for (const char* word : {"Rule", " rule", "rule ", "", "GLOBAL", "Strict", "direct"}) {
    SCOPED_TRACE(word);
    auto answer = set_mode_blocking(app, word);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kInvalidModeText);
  }
  EXPECT_THAT(patches(), IsEmpty());
  EXPECT_EQ(file_bytes(settings_path()), settings_before);
  EXPECT_EQ(mode_now(), "rule");
  EXPECT_THAT(shell->events(), IsEmpty());
}

TEST_F(ModeSwitch, TheCurrentModeChangesNothing) {
  connect_in("global");
  const std::string settings_before = file_bytes(settings_path());
  auto answer = set_mode_blocking(app, "global");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
  EXPECT_EQ(answer->mode, "global");
  EXPECT_THAT(patches(), IsEmpty());
  EXPECT_EQ(file_bytes(settings_path()), settings_before);
  EXPECT_THAT(shell->events(), IsEmpty());
}

// One live switch: connect in `from`, ask for `to`, and expect exactly `body` as the single PATCH.
// The body is compared as text, so key order and spacing count.
struct LiveCase {
  const char* from;
  const char* to;
  const char* body;
};

// Between "rule" and "global" the running core is switched through its
// controller and stays up; nothing tells the page by an event.
const LiveCase kLiveCases[] = {
    {"global", "rule", R"({"mode":"Rule"})"},
    {"rule", "global", R"({"mode":"Global"})"},
};

TEST_F(ModeSwitch, SwitchesTheRunningCoreLive) {
  for (const LiveCase& c : kLiveCases) {
    SCOPED_TRACE(c.to);
    // Both cases share one world. Without ending the old core and removing its log, the second
    // case would find two bodies, Rule and then Global, where it expects one. On the first pass
    // there may be no log, and remove then just returns false.
    drop_core();
    std::filesystem::remove(runtime_dir() / "fake-core.requests.log");
    connect_in(c.from);
    const auto pid = core_pid();

    auto answer = set_mode_blocking(app, c.to);

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, "connected");
    EXPECT_EQ(answer->mode, c.to);
    EXPECT_THAT(patches(), ElementsAre(c.body));
    EXPECT_EQ(settings_file()->mode, c.to);
    EXPECT_EQ(core_pid(), pid);
    EXPECT_THAT(shell->events(), IsEmpty());
  }
}

TEST_F(ModeSwitch, ADamagedRuleSetKeepsTheMode) {
  connect_in("global");
  // Set after connecting, so it is the check made by the switch itself that meets the wrong
  // digest. The rule-set file is not touched.
  digests->geosite_cn = std::string(64, '0');
  auto answer = set_mode_blocking(app, "rule");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kRuleSetDamagedText);
  EXPECT_THAT(patches(), IsEmpty());
  EXPECT_EQ(mode_now(), "global");
  EXPECT_EQ(settings_file()->mode, "global");

  // The check runs without a connection too.
  drop_core();
  with_state([](Runtime& r) { r.status = "stopped"; });
  answer = set_mode_blocking(app, "rule");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kRuleSetDamagedText);
}

TEST_F(ModeSwitch, WithoutAConnectionTheModeIsOnlySaved) {
  sign_in(testing::signed_in_session());
  with_state([](Runtime& r) {
    r.status = "error";
    r.error = "VPN Core 已退出（exit code: 1），请重连";
  });
  // The order passes through strict in both directions, from global and on to rule. With a core
  // running each of those steps would reconnect; here they must only save, and the "error" status
  // must stay.
  for (const char* mode : {"global", "strict", "rule"}) {
    SCOPED_TRACE(mode);
    auto answer = set_mode_blocking(app, mode);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->mode, mode);
    EXPECT_EQ(answer->status, "error");
    EXPECT_EQ(settings_file()->mode, mode);
  }
  EXPECT_FALSE(core_running());
  EXPECT_THAT(shell->events(), IsEmpty());
}

TEST_F(ModeSwitch, IntoAndOutOfStrictReconnects) {
  connect_in("rule");
  EXPECT_EQ(tunnel_addresses(), 1u);
  // A mode reconnect is a full stop followed by a full connect, so "stopped" comes first and
  // "authenticating" is included. A node switch announces a shorter list that starts with
  // "reconnecting".
  const std::vector<std::string> reconnect_events{"stopped", "authenticating", "tunneling",
                                                  "routing", "connected"};
  struct Step {
    const char* mode;
    std::size_t addresses;  // the strict tunnel also has an IPv6 address
  };
  // The second step starts from the strict connection the first one left. In the opposite order
  // the first step would ask for rule while in rule, and nothing would restart.
  for (const Step& step : {Step{"strict", 2}, Step{"rule", 1}}) {
    SCOPED_TRACE(step.mode);
    const auto pid = core_pid();
    expect_reconnect();
    // Without this the second step would see ten status events, five from each reconnect.
    shell->clear_events();

    auto answer = set_mode_blocking(app, step.mode);

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, "connected");
    EXPECT_EQ(answer->mode, step.mode);
    EXPECT_EQ(status_events(), reconnect_events);
    EXPECT_NE(core_pid(), pid);
    EXPECT_EQ(tunnel_addresses(), step.addresses);
    EXPECT_EQ(settings_file()->mode, step.mode);
  }
  EXPECT_THAT(patches(), IsEmpty());
}

TEST_F(ModeSwitch, ALiveSwitchWhoseSaveFailsSwitchesTheCoreBack) {
  connect_in("global");
  // Blocked only after connecting, so the save made by the switch is the one that fails.
  block_file(settings_path());
  auto answer = set_mode_blocking(app, "rule");
  ASSERT_FALSE(answer);
  // The core is patched before the settings are saved. When the save fails a second PATCH takes
  // the core back, so the core and Runtime agree on global again.
  EXPECT_THAT(patches(), ElementsAre(R"({"mode":"Rule"})", R"({"mode":"Global"})"));
  EXPECT_EQ(mode_now(), "global");
  EXPECT_TRUE(core_running());
}

TEST_F(ModeSwitch, AReconnectWhoseSaveFailsStaysStopped) {
  connect_in("rule");
  block_file(settings_path());
  auto answer = set_mode_blocking(app, "strict");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(core_running());
  // The old core is ended before the save is tried. A failed save therefore leaves no core and no
  // configuration file, and the only event is "stopped", since the reconnect is not begun.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_EQ(mode_now(), "rule");
  EXPECT_THAT(status_events(), ElementsAre("stopped"));
  with_state([](Runtime& r) { EXPECT_EQ(r.status, "stopped"); });
}

TEST_F(ModeSwitch, AReconnectRefusedForAnUpdateStaysStoppedInTheNewMode) {
  connect_in("rule");
  // Set after connecting, because the flag makes a connect fail.
  with_state([](Runtime& r) { r.update_required = true; });
  auto answer = set_mode_blocking(app, "strict");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), UPDATE_REQUIRED_TEXT);
  EXPECT_FALSE(core_running());
  // The new mode is saved and installed before the reconnect is tried, so a refused reconnect does
  // not take it back. Compare the failed save above, where the old mode stays.
  EXPECT_EQ(mode_now(), "strict");
  EXPECT_EQ(settings_file()->mode, "strict");
  with_state([](Runtime& r) { EXPECT_EQ(r.status, "stopped"); });
}

TEST_F(ModeSwitch, AHalfWayStatusRefusesEvenTheCurrentMode) {
  sign_in(testing::signed_in_session());
  with_state([](Runtime& r) { r.status = "tunneling"; });
  // The status is looked at before the modes are compared, so the mode already set is refused here
  // too, while a connected core answers it with success.
  for (const char* mode : {"rule", "global"}) {
    auto answer = set_mode_blocking(app, mode);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kModeSwitchTooEarlyText);
  }
}

}  // namespace
}  // namespace kiv
