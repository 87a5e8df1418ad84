#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "records/update_notice.h"

namespace kiv {

// The two files that carry the update-required state over to the next start.
inline constexpr std::string_view kUpdateRequiredMarkerFileName = "client-update-required";
inline constexpr std::string_view kMandatoryUpdateFileName = "mandatory-update.json";

// The marker holds CLIENT_VERSION and nothing else.
Status write_update_required_marker(const std::filesystem::path& data_dir);
// mandatory-update.json: the notice stored with CLIENT_VERSION.
Status save_mandatory_notice(const std::filesystem::path& data_dir, const UpdateNotice& notice);

}  // namespace kiv
