/*
 * Pins what the page gets back from the dispatcher for real commands: unknown names, argument
 * errors, ignored input, raw bodies and a body's own failure. The table tests list a command, its
 * JSON arguments, the expected answer and the addresses it should open, and expect_cases runs them
 * one by one through the fixture's call. Raw bodies go through call_raw instead. Expected argument
 * errors are put together by the helpers below, so their common wording stands in one place.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "service/build_settings.h"

namespace kiv {
namespace {

// Built from the same DOWNLOAD_HOST setting as the program, so the expected address follows the
// build.
const std::string kPortal = "https://" + std::string(DOWNLOAD_HOST) + "/portal";
const std::string kMacOnly = "This setting is available on macOS only.";

// The full rejection text. For example, missing("set_mode", "mode") gives "invalid args `mode` for
// command `set_mode`: missing required key `mode`".
std::string args_error(const std::string& command, const std::string& key,
                       const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}
std::string missing(const std::string& command, const std::string& key) {
  return args_error(command, key, "missing required key `" + key + "`");
}
std::string raw(const std::string& command, const std::string& key) {
  return args_error(command, key, "expected JSON arguments, got a raw request body");
}

// A case that leaves out the last field expects no address to be opened, which is checked as
// strictly as a listed one.
struct CallCase {
  std::string command;
  std::string args;
  bool ok;
  std::string answer;  // the answer's JSON or the rejection
  std::vector<std::string> opened{};
};

class DispatchTable : public testing::DispatchTest {
 protected:
  void expect_cases(const std::vector<CallCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + " " + c.args);
      // The opener's list grows over the whole test, so each case compares only what was added
      // after this point. With one address already recorded, the comparison starts at index 1.
      const size_t opened_before = opener_->opened().size();
      const fake::CallOutcome got = call(c.command, c.args);
      EXPECT_EQ(got.ok, c.ok);
      EXPECT_EQ(got.text, c.answer);
      const std::vector<std::string> all = opener_->opened();
      EXPECT_EQ(std::vector<std::string>(all.begin() + opened_before, all.end()), c.opened);
    }
  }
};

// The rejection repeats the name exactly as sent, so a trailing space shows as two spaces before
// "not found", and so does an empty name. The last case shows that the exact name does run.
TEST_F(DispatchTable, NamesMatchWholeAndCaseSensitively) {
  expect_cases({
      {"Connect", "{}", false, "command Connect not found"},
      {"get_State", "{}", false, "command get_State not found"},
      {"open_portal ", "{}", false, "command open_portal  not found"},
      {" open_portal", "{}", false, "command  open_portal not found"},
      {"open_portal\n", "{}", false, "command open_portal\n not found"},
      {"open", "{}", false, "command open not found"},
      {"", "{}", false, "command  not found"},
      {"open_portal", "{}", true, "null", {kPortal}},
  });
}

// The first argument that cannot be read ends the call; later ones are not
// looked at and the body does not run. A value sent is never repeated back.
TEST_F(DispatchTable, ArgumentsAreReadInOrderAndTheFirstFailureEndsTheCall) {
  // A lone password is answered with the missing identity, which shows that identity is read
  // first. A wrongly typed value is described by its kind only: the number sent as a password
  // appears as "unsigned integer".
  const std::string type_string = "invalid type: unsigned integer, expected string";
  expect_cases({
      {"login_account", "{}", false, missing("login_account", "identity")},
      {"login_account", R"({"password":"hunter2"})", false, missing("login_account", "identity")},
      {"login_account", R"({"identity":"a@b.c"})", false, missing("login_account", "password")},
      {"login_account", R"({"identity":null,"password":"p"})", false,
       args_error("login_account", "identity", "invalid type: null, expected string")},
      {"login_account", R"({"identity":"a@b.c","password":918273645})", false,
       args_error("login_account", "password", type_string)},
      {"login_account", R"({"identity":"a@b.c","password":["hunter2"]})", false,
       args_error("login_account", "password", "invalid type: array, expected string")},
      {"select_node", R"({"nodeId":5})", false, args_error("select_node", "nodeId", type_string)},
      {"select_node", R"({"node_id":"hk-1"})", false, missing("select_node", "nodeId")},
      {"set_mode", R"({"mode":null})", false,
       args_error("set_mode", "mode", "invalid type: null, expected string")},
      {"set_mode", R"({"Mode":"rule"})", false, missing("set_mode", "mode")},
  });
}

// Absent, null and false all open the plain portal address, and only true adds "#register". There
// is no conversion from other types: 1 and "x" are rejected and nothing is opened.
TEST_F(DispatchTable, ThePortalFlagIsOptionalButMustBeABoolean) {
  const std::string not_bool = "invalid type: string, expected boolean";
  expect_cases({
      {"open_portal", "{}", true, "null", {kPortal}},
      {"open_portal", R"({"register":null})", true, "null", {kPortal}},
      {"open_portal", R"({"register":false})", true, "null", {kPortal}},
      {"open_portal", R"({"register":true})", true, "null", {kPortal + "#register"}},
      {"open_portal", R"({"register":"x"})", false,
       args_error("open_portal", "register", not_bool)},
      {"open_portal", R"({"register":1})", false,
       args_error("open_portal", "register", "invalid type: unsigned integer, expected boolean")},
      // Keys a command does not read are ignored; a repeated key keeps the last.
      {"open_portal",
       R"({"register":true,"extra":{"a":[1]}})",
       true,
       "null",
       {kPortal + "#register"}},
      {"open_portal", R"({"register":true,"register":false})", true, "null", {kPortal}},
      // A JSON value that is no object reads as {}.
      {"open_portal", "[true]", true, "null", {kPortal}},
      {"open_portal", "null", true, "null", {kPortal}},
      {"login_account", R"("a@b.c")", false, missing("login_account", "identity")},
  });
}

// Both arguments are read before the platform refusal, name first, so a missing or badly typed one
// gets its own error and kMacOnly appears only for a well-formed call. The object form
// {"showDock":null} is accepted as the same name as the plain string. Reading the preferences is
// no error here: it answers null.
TEST_F(DispatchTable, TheMacPreferencesAreRefusedOnThisPlatform) {
  expect_cases({
      {"set_macos_preference", R"({"name":"showDock","enabled":true})", false, kMacOnly},
      {"set_macos_preference", R"({"name":"showDock","enabled":false})", false, kMacOnly},
      {"set_macos_preference", R"({"name":"launchAtLogin","enabled":true})", false, kMacOnly},
      {"set_macos_preference", R"({"name":"launchAtLogin","enabled":false})", false, kMacOnly},
      {"set_macos_preference", R"({"name":{"showDock":null},"enabled":true})", false, kMacOnly},
      {"set_macos_preference", R"({"name":"showDock"})", false,
       missing("set_macos_preference", "enabled")},
      {"set_macos_preference", R"({"name":"showDock","enabled":"true"})", false,
       args_error("set_macos_preference", "enabled", "invalid type: string, expected boolean")},
      {"set_macos_preference", R"({"enabled":true})", false,
       missing("set_macos_preference", "name")},
      {"set_macos_preference", R"({"name":"ShowDock","enabled":true})", false,
       args_error("set_macos_preference", "name",
                  "unknown variant `ShowDock`, expected one of `showDock`, `launchAtLogin`")},
      {"set_macos_preference", R"({"name":null,"enabled":true})", false,
       args_error("set_macos_preference", "name",
                  "invalid type: null, expected one of `showDock`, `launchAtLogin`")},
      {"get_macos_preferences", "{}", true, "null"},
      {"get_macos_preferences", R"({"name":"showDock","junk":[1,2]})", true, "null"},
      {"get_macos_preferences", "42", true, "null"},
  });
}

// call_raw also passes "{}" as arguments, yet the error speaks of a raw body and not of a missing
// key, so the raw flag decides first. That holds for the optional register flag too, although
// open_portal with a plain "{}" succeeds.
TEST_F(DispatchTable, ARawBodyFailsAtTheFirstArgumentRead) {
  const struct {
    std::string command;
    bool ok;
    std::string answer;
  } cases[] = {
      {"login_account", false, raw("login_account", "identity")},
      {"select_node", false, raw("select_node", "nodeId")},
      {"set_macos_preference", false, raw("set_macos_preference", "name")},
      {"open_portal", false, raw("open_portal", "register")},
      // Nothing to read: the body runs.
      {"get_macos_preferences", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const fake::CallOutcome got = call_raw(c.command);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.text, c.answer);
  }
  // Shows that the refused open_portal never reached its body.
  EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(DispatchTable, GetStateIgnoresWhatItIsSent) {
  // The guard is a temporary that ends with this statement, so the state is not locked while the
  // calls below run.
  state_->lock()->tip = "tip";
  for (const char* args : {"{}", R"({"extra":1,"mode":"x"})", "[1]"}) {
    SCOPED_TRACE(args);
    const fake::CallOutcome got = call("get_state", args);
    EXPECT_TRUE(got.ok);
    // A result of 0 from rfind with position 0 means the text starts with this prefix, so the
    // order of the first keys is pinned as well as their values.
    EXPECT_EQ(got.text.rfind(R"({"rttMs":null,"nodeLoadPercent":null,"activated":false,)", 0), 0u)
        << got.text;
    EXPECT_NE(got.text.find(R"("tip":"tip")"), std::string::npos) << got.text;
  }
  EXPECT_TRUE(call_raw("get_state").ok);
}

// The fixture starts the shell without a run event handler, so no strict check stands in the way
// of this exit. The page still gets its "null" answer although the program is ending.
TEST_F(DispatchTable, ConfirmExitApprovesAndAsksForTheExit) {
  const auto approval = setup_.exit_approval;
  const fake::CallOutcome got = call("confirm_exit", R"({"ignored":true})");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "null");
  EXPECT_TRUE(approval->approved);
  EXPECT_TRUE(shell_->wait_for_exit(std::chrono::seconds(10)));
  EXPECT_EQ(shell_->exit_code(), 0);
}

TEST_F(DispatchTable, OpenPortalRunsOnTheMainThread) {
  EXPECT_TRUE(call("open_portal").ok);
  // A single entry also shows that the opener was asked exactly once.
  EXPECT_EQ(opener_->on_main_thread(), std::vector<bool>{true});
}

TEST_F(DispatchTable, ABodysMessageReachesThePageUnchanged) {
  // Quotes, a backslash, a newline, a tab and characters of several bytes would all show any
  // escaping or re-encoding on the way. The rejection must arrive as plain text, with only the
  // command's own prefix in front.
  const std::string cause = "连接操作正在进行 \"quoted\" \\ back\nslash\t\xF0\x9F\x98\x80";
  opener_->fail_with(cause);
  const fake::CallOutcome got = call("open_portal", R"({"register":true})");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "无法打开系统浏览器：" + cause);
}

}  // namespace
}  // namespace kiv
