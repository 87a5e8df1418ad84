#pragma once

#include <filesystem>

#include "common/result.h"

namespace kiv::platform {

// Creates `path` with its missing parents; what it creates is open to the
// current user only. Existing directories are left as they are.
Status create_private_directories(const std::filesystem::path& path);

// As create_private_directories, and `path` itself, when it is ours already
// but readable by others (made so by an earlier run), is made owner-only too.
// One that another user owns, or that group or others may write, is refused
// as refuse_shared_directory does.
Status create_private_directory(const std::filesystem::path& path);

// Refuses a folder at `path` that another user owns or that group or others
// may write: someone else may have put, replaced or removed what is in it.
// Anything else there (nothing, a file, a link) passes; `path` itself is not
// followed if it is a link.
Status refuse_shared_directory(const std::filesystem::path& path);

}  // namespace kiv::platform
