#pragma once

#include <string>
#include <string_view>

#include "records/update_notice.h"
#include "service/build_settings.h"
#include "service/service_error.h"
#include "shell/shell.h"

namespace kiv {

// The refusal of every new connection while this version may no longer
// connect; names the download site's root address in full.
inline constexpr std::string_view UPDATE_REQUIRED_TEXT =
    "当前客户端版本过低，必须更新后才能继续。请打开 " KIV_DOWNLOAD_SITE_ROOT " 下载最新版。";

// The event payload of entering the state.
inline constexpr std::string_view kClientUpdateRequiredPayload = "client_update_required";

// The notice shown when no release information is at hand.
UpdateNotice unsupported_version_notice();

// Enters the update-required state: remembers it on disk, makes the current
// notice (or the built-in one) mandatory, and sets the error; a running
// connection goes on, otherwise the status becomes "error". Answers
// UPDATE_REQUIRED_TEXT, which the caller returns as its own failure. The
// caller must not hold the state lock.
std::string enter_update_required(const shell::AppHandle& app);

// A service failure as a command's message: its text, or for a refused
// client version UPDATE_REQUIRED_TEXT once that state is entered. The caller
// must not hold the state lock.
std::string service_failure_text(const shell::AppHandle& app, const ServiceError& error);

}  // namespace kiv
