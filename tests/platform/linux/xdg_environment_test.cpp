/*
 * Tests the rule that a relative path in an XDG folder variable counts as not set. The first test
 * puts single values through kept_xdg_value, which touches no environment here; the second sets
 * real variables, runs ignore_relative_xdg_paths once and reads them back.
 */
#include "platform/xdg_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace kiv::platform {
namespace {

struct Case {
  const char* name;
  const char* variable;
  const char* value;
  // The value that remains, or nullopt when nothing usable does.
  std::optional<std::string> kept;
};

TEST(XdgEnvironment, RelativePathsAreIgnored) {
  const Case cases[] = {
      // One folder: kept when absolute, else the default applies.
      {"absolute data home", "XDG_DATA_HOME", "/home/u/data", "/home/u/data"},
      {"relative data home", "XDG_DATA_HOME", "rel/data", std::nullopt},
      {"dot-relative config home", "XDG_CONFIG_HOME", "./cfg", std::nullopt},
      {"tilde is not expanded", "XDG_CACHE_HOME", "~/cache", std::nullopt},
      {"relative state home", "XDG_STATE_HOME", "state", std::nullopt},
      {"relative runtime dir", "XDG_RUNTIME_DIR", "run", std::nullopt},
      {"relative user folder", "XDG_DOWNLOAD_DIR", "Downloads", std::nullopt},
      {"empty", "XDG_DATA_HOME", "", std::nullopt},
      // Lists: only the absolute entries stay.
      {"list of absolute folders", "XDG_DATA_DIRS", "/usr/local/share:/usr/share",
       "/usr/local/share:/usr/share"},
      {"relative entries dropped", "XDG_DATA_DIRS", "rel:/usr/share::x/y:/opt/share",
       "/usr/share:/opt/share"},
      {"nothing absolute left", "XDG_CONFIG_DIRS", "etc:xdg", std::nullopt},
      // Not folders: as they are.
      {"session type", "XDG_SESSION_TYPE", "x11", "x11"},
      {"current desktop", "XDG_CURRENT_DESKTOP", "GNOME:GNOME-Classic", "GNOME:GNOME-Classic"},
      {"seat path", "XDG_SEAT_PATH", "seat0", "seat0"},
      {"other variable", "HOME_DIR", "rel", "rel"},
  };
  for (const auto& c : cases) {
    // A list is judged entry by entry: "rel:/usr/share::x/y:/opt/share" loses rel, the empty entry
    // and x/y, and the other two are joined again in their order.
    EXPECT_EQ(kept_xdg_value(c.variable, c.value), c.kept) << c.name;
  }
}

TEST(XdgEnvironment, TheProcessEnvironmentIsChangedOnlyWhereAValueIsRelative) {
  ::setenv("XDG_DATA_HOME", "rel/data", 1);
  ::setenv("XDG_CONFIG_HOME", "/abs/config", 1);
  ::setenv("XDG_DATA_DIRS", "rel:/usr/share", 1);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);

  // Works on the process environment, so the variables have to be set before this call.
  ignore_relative_xdg_paths();

  // A null pointer means the variable is gone, not merely set to an empty string.
  EXPECT_EQ(::getenv("XDG_DATA_HOME"), nullptr);
  EXPECT_STREQ(::getenv("XDG_CONFIG_HOME"), "/abs/config");
  EXPECT_STREQ(::getenv("XDG_DATA_DIRS"), "/usr/share");
  EXPECT_STREQ(::getenv("XDG_SESSION_TYPE"), "x11");
}

}  // namespace
}  // namespace kiv::platform
