#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv::shell {

// The page saves one kind of file; any name it suggests that is not a plain
// file name becomes this one.
inline constexpr std::string_view kFallbackDownloadName = "hy2-diagnostics.txt";

// Told to the page after each of its downloads, with the payload below.
inline constexpr std::string_view kDownloadEvent = "download-finished";

// The page names each save by an id of its own in the address's fragment
// ("blob:<origin>/<uuid>#<id>"), handed back with the save's outcome so
// outcomes that come in any order find their saves. Empty when the address
// carries none: up to 64 letters, digits, "-" and "_".
std::string download_save_id(std::string_view url);

// {"saved": the file name written, "id": ..} or {"failed": why nothing
// was, "id": ..}; without "id" when it is empty.
std::string download_outcome_json(const Result<std::string>& outcome, std::string_view id);

// Makes the download folder when it is missing. A file or anything else
// that is not a folder in its place is named as such, not by the system's
// "File exists".
Status prepare_download_folder(const std::filesystem::path& folder);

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
