#pragma once

#include <filesystem>

#include "common/result.h"

namespace kiv::platform {

// Creates `path` with its missing parents; what it creates is open to the
// current user only. Existing directories are left as they are.
Status create_private_directories(const std::filesystem::path& path);

}  // namespace kiv::platform
