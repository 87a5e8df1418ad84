#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv::shell::gtk {

// Hears, on the main thread, once for every download the engine starts how
// it ended: the file name it was saved under, or why it was not saved
// (refused ones too), with the save id its address carried ("" for none).
using DownloadReport = std::function<void(std::string_view id, const Result<std::string>& outcome)>;

// Saves what the page downloads (only in-memory files of its own origin,
// which the navigation policy hands over) into the user's download folder
// under a plain name, never replacing a file there.
void watch_downloads(WebKitWebContext* context, DownloadReport report);

}  // namespace kiv::shell::gtk
