/*
 * Reads small data files whole into memory, up to kMaxDataFileBytes, and finds where a link of the
 * user's own leads. read_data_file opens first and checks type, owner and size through the
 * descriptor, so they belong to the very file whose bytes are read, even if the path is replaced
 * meanwhile. Its error tells an empty path (missing) from something that was there and could not
 * be used. own_link_target opens nothing and answers from the path alone.
 */
#include "platform/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "platform/linux/fd.h"

namespace kiv::platform {
namespace {

using linux_layer::Fd;

std::unexpected<DataFileError> refused(std::string text) {
  return std::unexpected(DataFileError{.missing = false, .text = std::move(text)});
}

bool nothing_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

std::expected<std::string, DataFileError> read_data_file(const std::filesystem::path& path,
                                                         Links links) {
  // Non-blocking, so opening a FIFO returns at once; no controlling terminal.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::refuse)
    flags |= O_NOFOLLOW;
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    const int error = errno;
    // A dangling link is something at the path, not a missing file.
    if (error == ENOENT && nothing_at(path))
      return std::unexpected(DataFileError{.missing = true, .text = os_error_text(error)});
    return refused(os_error_text(error));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return refused(last_os_error_text());
  if (!S_ISREG(info.st_mode))
    return refused("not a regular file");
  // A file of another user is accepted when named directly, but not when a link leads to it. lstat
  // looks at the last component only, so links among the parent folders do not count.
  if (links == Links::follow && info.st_uid != ::geteuid() && is_link(path))
    return refused("a link to a file of another user");
  const auto too_large = [] {
    return refused("larger than " + std::to_string(kMaxDataFileBytes) + " bytes");
  };
  if (info.st_size > static_cast<off_t>(kMaxDataFileBytes))
    return too_large();
  // The size may change while we read; the cap holds either way. One byte
  // past what is expected tells whether the file ended there.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    auto got =
        linux_layer::read_into(fd.get(), std::as_writable_bytes(std::span(bytes)).subspan(filled));
    if (!got)
      return refused(std::move(got.error()));
    filled += *got;
    // read_into stops short only at the end of the file. With a size of 10 the buffer has 11
    // bytes, so 10 read bytes end the loop; an empty file ends it with 0 of 1.
    if (filled < bytes.size())
      break;
    if (bytes.size() > kMaxDataFileBytes)
      return too_large();
    // The file grew while being read. The buffer stops at the cap plus one byte, and filling that
    // byte proves the file too large.
    bytes.resize(std::min(bytes.size() + 4096, kMaxDataFileBytes + 1));
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<std::filesystem::path> own_link_target(const std::filesystem::path& path) {
  if (!is_link(path))
    return std::nullopt;
  std::error_code ec;
  // canonical follows the whole chain of links, and fails on a dangling link or a loop.
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  struct stat info {};
  if (ec || ::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return target;
}

}  // namespace kiv::platform
