#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kiv::platform {

// The record files are a few KB; anything larger is not ours.
inline constexpr std::size_t kMaxDataFileBytes = 4 * 1024 * 1024;

// The secrets of the data directory refuse a symbolic link in their place:
// what it points to is outside the folder kept private for them. The plain
// records follow a link (a dotfile manager's layout), but only to a regular
// file the current user owns.
enum class Links { follow, refuse };

struct DataFileError {
  bool missing = false;  // nothing at all at the path
  std::string text;      // why it could not be read, for logs
};

// The whole content of one file of the data directory. Whatever stands at
// the path can neither block the caller (a FIFO, a device) nor decide its
// memory: only a regular file of at most kMaxDataFileBytes is read, and the
// file is left as it is in every case.
std::expected<std::string, DataFileError> read_data_file(const std::filesystem::path& path,
                                                         Links links);

// Where a symbolic link at `path` leads, when that is a regular file the
// current user owns; nothing for anything else at the path.
std::optional<std::filesystem::path> own_link_target(const std::filesystem::path& path);

}  // namespace kiv::platform
