#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kiv::platform {

// The record files are a few KB; anything larger is not ours.
inline constexpr std::size_t kMaxDataFileBytes = 4 * 1024 * 1024;

// The files of the data directory refuse a symbolic link in their place: what
// it points to is outside the folder kept private for them.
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

}  // namespace kiv::platform
