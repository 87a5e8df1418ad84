#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kiv::platform {

// Creates or empties `path` and writes `bytes`, with only the owner able to
// read or write the file before the first byte lands in it. Only a regular
// file is written: a symbolic link at `path` is refused, never written
// through, and a FIFO or device is refused without waiting. The I/O error's
// text on failure.
Status write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kiv::platform
