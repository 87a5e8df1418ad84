#pragma once

#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace kiv::shell {

// Opens `url` in the default browser through the handle's BrowserOpener (the
// system's own when none is registered). The callers pass only addresses
// they built or checked themselves. Fails with "无法打开系统浏览器：" and the
// system's text when the opener cannot be started.
Status open_in_browser(const AppHandle& app, std::string_view url);

}  // namespace kiv::shell
