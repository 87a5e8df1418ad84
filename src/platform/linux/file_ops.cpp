/*
 * Carries the FileOps interface over to Linux system calls and turns a failing errno into text.
 * The one shared object keeps no state: a FileHandle is the descriptor number itself, and the
 * caller must hand it to close. Together the steps allow a lasting replacement of a file:
 * create_new, write until done, sync, rename, then sync_directory for the new name.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdio>

#include "common/os_error.h"
#include "platform/linux/owner_only.h"

namespace kiv::platform {
namespace {

int descriptor(FileHandle file) {
  return static_cast<int>(file);
}

class LinuxFileOps final : public FileOps {
 public:
  Result<FileHandle> create_new(const std::filesystem::path& path) override {
    // O_EXCL also refuses a planted link; mode 0600 keeps the bytes private
    // before the rule is applied.
    const int fd =
        ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, linux_layer::kOwnerReadWrite);
    if (fd < 0) {
      return fail(last_os_error_text());
    }
    return FileHandle{fd};
  }

  Result<WriteStep> write(FileHandle file, std::string_view bytes) override {
    const ssize_t n = ::write(descriptor(file), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        // An interruption is no failure: nothing was written, and the caller may offer the same
        // bytes again.
        return WriteStep{.written = 0, .interrupted = true};
      }
      return fail(last_os_error_text());
    }
    // One attempt only, so the count may be smaller than what was asked; the caller goes on from
    // there.
    return WriteStep{.written = static_cast<std::size_t>(n), .interrupted = false};
  }

  Status sync(FileHandle file) override {
    if (::fsync(descriptor(file)) != 0) {
      return fail(last_os_error_text());
    }
    return {};
  }

  Status restrict(FileHandle file) override {
    // Mode and owner are handled through the descriptor, so a path replaced meanwhile cannot turn
    // the change onto another file.
    if (::fchmod(descriptor(file), linux_layer::kOwnerReadWrite) != 0) {
      return fail(last_os_error_text());
    }
    struct stat info {};
    if (::fstat(descriptor(file), &info) != 0) {
      return fail(last_os_error_text());
    }
    return linux_layer::check_owned_by_current_user(info);
  }

  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // An existing target on the same file system is replaced in one step; across file systems the
    // call fails.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      return fail(last_os_error_text());
    }
    return {};
  }

  void close(FileHandle file) override { ::close(descriptor(file)); }

  Status remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) {
      return fail(last_os_error_text());
    }
    return {};
  }

  Status sync_directory(const std::filesystem::path& directory) override {
    // The parent path of a bare file name is empty and means the current folder, but open would
    // refuse an empty string.
    const std::filesystem::path where = directory.empty() ? "." : directory;
    const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return fail(last_os_error_text());
    }
    const int rc = ::fsync(fd);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (rc != 0) {
      return fail(os_error_text(error));
    }
    return {};
  }
};

}  // namespace

FileOps& system_file_ops() {
  // Built on the first call, with initialization that is thread-safe; the reference stays valid
  // until the program exits.
  static LinuxFileOps ops;
  return ops;
}

}  // namespace kiv::platform
