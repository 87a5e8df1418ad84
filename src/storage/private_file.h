#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/file_ops.h"
#include "platform/random.h"

namespace kiv {

inline constexpr std::string_view kMissingFileNameText = "私密文件路径缺少文件名";
inline constexpr std::string_view kWriteZeroText = platform::kWriteZeroText;
// Refused before anything is touched: the file's reader would refuse it.
inline constexpr std::string_view kPrivateFileTooLargeText =
    "文件内容超过 4194304 字节，未写入；原文件已保留";

// Replaces `target` as a whole with `bytes`, readable by the current user only.
// On failure the target is as it was. Bytes beyond what the data files'
// reader takes (platform::kMaxDataFileBytes) are refused: written, they would
// be a file the next start cannot read.
Status write_private_file(const std::filesystem::path& target, std::string_view bytes);
Status write_private_file(const std::filesystem::path& target, std::string_view bytes,
                          platform::FileOps& ops, platform::RandomSource& random);

// For the plain records a dotfile manager may link: a symbolic link to a
// regular file of the current user is written where it leads, so the link
// stays; anything else at `target` is replaced as write_private_file does.
Status write_linkable_file(const std::filesystem::path& target, std::string_view bytes);

// Removes what interrupted writes left in `directory`: regular files named
// exactly as the writer names its temporary files (".<name>.<32 hex>.tmp"),
// nothing else. Only while no writer can be working there.
void remove_stale_private_temporaries(const std::filesystem::path& directory);

// Limits an existing file to the current user.
Status restrict_file_access(const std::filesystem::path& path);

}  // namespace kiv
