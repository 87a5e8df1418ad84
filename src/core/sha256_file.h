#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace kiv {

// The file's SHA-256 as 64 lowercase hex digits, or the read error's system text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace kiv
