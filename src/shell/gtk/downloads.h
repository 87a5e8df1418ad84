#pragma once

#include <webkit2/webkit2.h>

namespace kiv::shell::gtk {

// Saves what the page downloads (only in-memory files of its own origin,
// which the navigation policy hands over) into the user's download folder
// under a plain name, never replacing a file there.
void watch_downloads(WebKitWebContext* context);

}  // namespace kiv::shell::gtk
