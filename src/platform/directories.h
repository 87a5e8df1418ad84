#pragma once

#include <filesystem>

#include "common/result.h"

namespace kiv::platform {

// Creates `path` with its missing parents; what it creates is open to the
// current user only. Existing directories are left as they are.
Status create_private_directories(const std::filesystem::path& path);

// As create_private_directories, and `path` itself, when it is ours already
// but open to others (made so by an earlier run), is made owner-only too.
Status create_private_directory(const std::filesystem::path& path);

}  // namespace kiv::platform
