#pragma once

#include <filesystem>

#include "common/result.h"
#include "records/update_notice.h"

namespace kiv {

// The marker holds CLIENT_VERSION and nothing else.
Status write_update_required_marker(const std::filesystem::path& data_dir);
// mandatory-update.json: the notice stored with CLIENT_VERSION.
Status save_mandatory_notice(const std::filesystem::path& data_dir, const UpdateNotice& notice);

}  // namespace kiv
