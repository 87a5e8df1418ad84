#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace kiv::platform {

// The whole content of a small regular file. Anything else at the path (a
// folder, a pipe that would block, a device) and a file above `max_bytes`
// fail, so neither a stray file nor its size decides our wait or memory.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kiv::platform
