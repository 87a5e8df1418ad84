#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kiv::platform {

// A write call that took no bytes although some were left.
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

// Opaque to callers; only the FileOps that made it can use it.
using FileHandle = std::intptr_t;

// What one write call did: `written` bytes were taken, or the system
// interrupted it before it took any.
struct WriteStep {
  std::size_t written = 0;
  bool interrupted = false;
};

// The file steps of the private-file writer. Tests replace it to make steps
// fail that cannot be made to fail for real (the suites run as root).
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Fails if anything exists at `path`, a dangling link included. The file is
  // readable by its owner only from the moment it exists.
  virtual Result<FileHandle> create_new(const std::filesystem::path& path) = 0;
  // One write call; the caller loops.
  virtual Result<WriteStep> write(FileHandle file, std::string_view bytes) = 0;
  // Returns once the file's content is on the disk.
  virtual Status sync(FileHandle file) = 0;
  // The access rule: owner read and write, nobody else.
  virtual Status restrict(FileHandle file) = 0;
  // Atomically replaces `to`.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void close(FileHandle file) = 0;
  virtual Status remove(const std::filesystem::path& path) = 0;
  // Makes a finished rename in `directory` durable.
  virtual Status sync_directory(const std::filesystem::path& directory) = 0;
};

// This system's implementation; stateless.
FileOps& system_file_ops();

}  // namespace kiv::platform
