#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv::shell {

// The page saves one kind of file; any name it suggests that is not a plain
// file name becomes this one.
inline constexpr std::string_view kFallbackDownloadName = "hy2-diagnostics.txt";

// Downloads are taken only from in-memory files of the page's own origin.
bool is_own_blob_url(std::string_view url, std::string_view origin);

// A plain base name from a name the page suggested: the part after the last
// path separator ("/" or "\"), without control characters and trimmed;
// invalid UTF-8, ".", "..", an empty or an overlong name give the fallback.
std::string plain_download_name(std::string_view suggested);

// "name (n).ext"; the number goes before the last extension.
std::string numbered_name(std::string_view name, unsigned number);

// Moves `from` into `folder` as `name`, else as "name (1)", "name (2)" and so
// on, never replacing anything there (the move itself refuses to). Answers
// where the file went; `from` is left in place when no name was free.
Result<std::filesystem::path> move_without_replacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& folder,
                                                     std::string_view name);

}  // namespace kiv::shell
