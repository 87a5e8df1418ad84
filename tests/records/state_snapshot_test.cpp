/*
 * Pins, byte for byte, the JSON written for the client's state snapshot and macOS preferences, and
 * the rules for reading a preference name out of command arguments. The snapshot tests compare
 * whole strings, so a renamed, reordered or dropped key fails them as surely as a wrong value. The
 * preference tests first run a table for accept or refuse, then check which enumerator or exact
 * error text comes out.
 */
#include <gtest/gtest.h>

#include <string>

#include "record_test_support.h"
#include "records/state_snapshot.h"

namespace kiv {
namespace {

using testing::parse;

// Sets three texts and leaves the other fields at their defaults: rttMs, nodeLoadPercent and
// updateNotice are written as null, while unset texts come out as "" and counters as 0. The keys
// are present either way.
TEST(StateSnapshot, SignedOutGolden) {
  StateSnapshot s;
  s.mode = "rule";
  s.status = "stopped";
  s.tip = "tip";
  EXPECT_EQ(s.serialize(),
            R"({"rttMs":null,"nodeLoadPercent":null,"activated":false,"reauthRequired":false,)"
            R"("account":"","usedBytes":0,"quotaBytes":0,"resetAt":0,"mode":"rule",)"
            R"("status":"stopped","error":"","downloadBps":0,"uploadBps":0,"tip":"tip",)"
            R"("accountMode":false,"migrationClaimed":false,"canAutoClaim":false,)"
            R"("migrationError":"","nodeId":"","selectedNodeId":"","updateRequired":false,)"
            R"("updateNotice":null})");
}

TEST(StateSnapshot, SignedInGolden) {
  const StateSnapshot s{
      .rtt_ms = 4294967295u,
      .node_load_percent = 255,
      .activated = true,
      .reauth_required = false,
      .account = "李雷",
      .used_bytes = 18446744073709551615u,
      .quota_bytes = 107374182400u,
      .reset_at = 1767225600,
      .mode = "strict",
      .status = "connected",
      .error = "say \"hi\"\\\n",
      .download_bps = 1,
      .upload_bps = 2,
      .tip = "提示\t\x01",
      .account_mode = true,
      .migration_claimed = true,
      .can_auto_claim = true,
      .migration_error = "刷新失败",
      .node_id = "hk-1",
      .selected_node_id = "jp-2",
      .update_required = true,
      .update_notice = UpdateNotice{"0.3.0", true, "notes", "https://dl.example/x"},
  };
  EXPECT_EQ(s.serialize(),
            R"({"rttMs":4294967295,"nodeLoadPercent":255,"activated":true,"reauthRequired":false,)"
            R"("account":"李雷","usedBytes":18446744073709551615,"quotaBytes":107374182400,)"
            R"("resetAt":1767225600,"mode":"strict","status":"connected",)"
            R"("error":"say \"hi\"\\\n","downloadBps":1,"uploadBps":2,"tip":"提示\t\u0001",)"
            R"("accountMode":true,"migrationClaimed":true,"canAutoClaim":true,)"
            R"("migrationError":"刷新失败","nodeId":"hk-1","selectedNodeId":"jp-2",)"
            R"("updateRequired":true,"updateNotice":{"version":"0.3.0","mandatory":true,)"
            R"("notes":"notes","url":"https://dl.example/x"}})");
}

TEST(MacPreference, ArgumentReader) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
  };
  // A name is taken as plain text or as an object with that one key and the value null. Spelling
  // is exact, including case, and a further argument such as enabled does not disturb the reading.
  const Case cases[] = {
      {"showDock", R"({"name":"showDock","enabled":true})", true},
      {"launchAtLogin", R"({"name":"launchAtLogin"})", true},
      {"object form", R"({"name":{"showDock":null}})", true},
      {"other letter case", R"({"name":"ShowDock"})", false},
      {"snake_case", R"({"name":"launch_at_login"})", false},
      {"empty text", R"({"name":""})", false},
      {"number", R"({"name":1})", false},
      {"null", R"({"name":null})", false},
      {"boolean", R"({"name":true})", false},
      {"object form with a value", R"({"name":{"showDock":true}})", false},
      {"object form with an unknown key", R"({"name":{"dock":null}})", false},
      {"object form with two keys", R"({"name":{"showDock":null,"launchAtLogin":null}})", false},
      {"missing", R"({"enabled":true})", false},
      {"arguments not an object", R"([])", false},
  };
  for (const auto& c : cases) {
    auto read = read_mac_preference_arg(parse(c.args));
    EXPECT_EQ(read.has_value(), c.ok) << c.name;
    if (read)
      continue;
    // Whatever the failure, the text has to name both the argument and the command, even when the
    // arguments are an array and hold no keys.
    EXPECT_NE(read.error().find("`name`"), std::string::npos) << c.name << ": " << read.error();
    EXPECT_NE(read.error().find("`set_macos_preference`"), std::string::npos) << c.name;
  }
  // The table only proves that some value came back; these two check that each form yields the
  // right enumerator.
  EXPECT_EQ(read_mac_preference_arg(parse(R"({"name":"launchAtLogin"})")),
            MacPreference::LaunchAtLogin);
  EXPECT_EQ(read_mac_preference_arg(parse(R"({"name":{"showDock":null}})")),
            MacPreference::ShowDock);
}

TEST(MacPreference, ErrorTextsNameWhatWentWrong) {
  EXPECT_EQ(read_mac_preference_arg(parse(R"({"name":"ShowDock"})")).error(),
            "invalid args `name` for command `set_macos_preference`: unknown variant `ShowDock`, "
            "expected one of `showDock`, `launchAtLogin`");
  EXPECT_EQ(read_mac_preference_arg(parse("{}")).error(),
            "invalid args `name` for command `set_macos_preference`: missing required key `name`");
}

TEST(MacPreferences, WrittenForms) {
  EXPECT_EQ(mac_preferences_to_json(MacPreferences{false, false}),
            R"({"showDock":false,"launchAtLogin":false})");
  EXPECT_EQ(mac_preferences_to_json(MacPreferences{true, false}),
            R"({"showDock":true,"launchAtLogin":false})");
  // Absent preferences are written as the bare word null, not as an object with false values.
  EXPECT_EQ(mac_preferences_to_json(std::nullopt), "null");
}

}  // namespace
}  // namespace kiv
