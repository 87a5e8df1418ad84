#pragma once

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kUpdateAddressInvalidText = "更新下载地址无效";

// Closes an optional update notice; a mandatory one, or any while the update
// is required, stays and answers UPDATE_REQUIRED_TEXT.
Result<StateSnapshot> dismiss_update(const shell::AppHandle& app);

// Opens the notice's address (without a notice: the download site's root)
// in the browser, only when it is a plain address on the download site.
Status open_update_download(const shell::AppHandle& app);

}  // namespace kiv
