#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app_context.h"

namespace kiv::shell::gtk {

// The page's own scheme and origin in the web view.
inline constexpr std::string_view kPageScheme = "kiv";
inline constexpr std::string_view kPageOrigin = "kiv://localhost";

// The origin itself or a path under it.
bool is_page_uri(std::string_view uri);

// Serves `app`'s assets under the page's scheme in `context`, each with its
// type and, for documents, its policy. `app` must outlive the context.
void serve_page_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace kiv::shell::gtk
