#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kiv::platform {

// Creates or truncates `path` and writes `bytes`, with only the owner able to
// read or write the file before the first byte lands in it. A symbolic link
// at `path` is refused, never written through. The I/O error's text on
// failure.
Status write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kiv::platform
