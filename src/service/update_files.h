#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "records/update_notice.h"

namespace kiv {

// The marker holds CLIENT_VERSION and nothing else.
Status write_update_required_marker(const std::filesystem::path& data_dir);
inline constexpr std::string_view kStoredNoticeTooLargeText =
    "更新说明超过 4096 字节，未写入；原文件已保留";
// mandatory-update.json: the notice stored with CLIENT_VERSION; refused, with
// the file left as it is, when the next start would not take it.
Status save_mandatory_notice(const std::filesystem::path& data_dir, const UpdateNotice& notice);

}  // namespace kiv
