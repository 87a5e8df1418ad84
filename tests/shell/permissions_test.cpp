/*
 * Turns JSON capability lists into a permission table and asks it about single calls. One test
 * resolves a grant for the window "main" and runs a row of calls against it, each with a window
 * label and a local flag; commands and facility operations go through separate checks. The others
 * cover an allow and a deny for one operation, and lists that must not resolve at all.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace kiv::shell {
namespace {

constexpr std::string_view kCapabilities = R"([{
  "identifier": "default", "windows": ["main"], "local": true,
  "permissions": ["event:allow-listen", "event:allow-unlisten"]
}])";

TEST(PagePermissions, WhoMayCallWhat) {
  auto table = resolve_capabilities(kCapabilities);
  ASSERT_TRUE(table) << table.error();
  const CallOrigin main_local{.window_label = "main", .local = true};
  const CallOrigin main_remote{.window_label = "main", .local = false};
  const CallOrigin other_local{.window_label = "other", .local = true};
  struct Case {
    std::string_view name;
    // Picks the check: true goes to check_facility_call, false to check_command_call. No
    // permission in kCapabilities names a command, so get_state passes on its origin alone.
    bool facility;
    CallOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      {"get_state", false, main_local, true},
      {"login_account", false, main_local, true},
      // Unknown command names reach the dispatch, which answers not-found.
      {"no_such_command", false, main_local, true},
      {"event.listen", true, main_local, true},
      {"event.unlisten", true, main_local, true},
      // Granted by the default set but not offered, or never granted.
      {"event.emit", true, main_local, false},
      {"window.set_title", true, main_local, false},
      {"webview.create_webview", true, main_local, false},
      {"path.resolve_directory", true, main_local, false},
      // Another origin or another window may call nothing.
      {"get_state", false, main_remote, false},
      {"event.listen", true, main_remote, false},
      {"get_state", false, other_local, false},
      {"event.listen", true, other_local, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::string(c.origin.window_label) +
                 (c.origin.local ? " local" : " remote"));
    const Status result = c.facility ? check_facility_call(*table, c.name, c.origin)
                                     : check_command_call(*table, c.name, c.origin);
    EXPECT_EQ(result.has_value(), c.allowed);
    if (!result) {
      EXPECT_EQ(result.error(), std::string(c.name) + " not allowed");
    }
  }
}

TEST(PagePermissions, DenyWinsOverAllow) {
  // The allow and the deny sit in separate entries for the same window, so the entries must be
  // combined; stopping at the first match would let event.emit through.
  auto table = resolve_capabilities(R"([
    {"windows": ["main"], "permissions": ["event:allow-emit"]},
    {"windows": ["main"], "permissions": ["event:deny-emit"]}])");
  ASSERT_TRUE(table);
  EXPECT_FALSE(check_facility_call(*table, "event.emit", {.window_label = "main", .local = true}));
}

TEST(PagePermissions, MalformedCapabilitiesAreRefused) {
  // The faults include a missing "windows", an empty window label, a permission without a colon
  // and one whose verb is neither allow nor deny.
  for (std::string_view bad :
       {R"({})", R"([1])", R"([{"permissions": []}])", R"([{"windows": [""], "permissions": []}])",
        R"([{"windows": ["main"], "local": "yes", "permissions": "event:allow-listen"}])",
        R"([{"windows": ["main"], "permissions": ["event-listen"]}])",
        R"([{"windows": ["main"], "permissions": ["event:grant-listen"]}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(resolve_capabilities(bad));
  }
}

}  // namespace
}  // namespace kiv::shell
