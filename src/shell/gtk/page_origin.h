#pragma once

#include <string_view>

namespace kiv::shell::gtk {

// The page's own scheme and origin in the web view.
inline constexpr std::string_view kPageScheme = "kiv";
inline constexpr std::string_view kPageOrigin = "kiv://localhost";

}  // namespace kiv::shell::gtk
