#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/file_ops.h"
#include "platform/random.h"

namespace kiv {

inline constexpr std::string_view kMissingFileNameText = "私密文件路径缺少文件名";
inline constexpr std::string_view kWriteZeroText = platform::kWriteZeroText;

// Replaces `target` as a whole with `bytes`, readable by the current user only.
// On failure the target is as it was.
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
