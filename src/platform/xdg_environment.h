#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::platform {

// The XDG rule: a relative path in an XDG variable is invalid and ignored,
// so where the program keeps its files never depends on the folder it was
// started from. What is kept of `value` for the variable `name`: the value
// itself; for a list (XDG_DATA_DIRS, XDG_CONFIG_DIRS) its absolute entries;
// nothing when no path is left, so the default applies. Variables that name
// no folder (XDG_SESSION_TYPE and the like) are kept as they are.
std::optional<std::string> kept_xdg_value(std::string_view name, std::string_view value);

// Applies kept_xdg_value to the process environment, for the toolkit, the web
// engine and every child alike. It changes the environment only where a
// value is relative, and must run before any other thread reads it.
void ignore_relative_xdg_paths();

}  // namespace kiv::platform
