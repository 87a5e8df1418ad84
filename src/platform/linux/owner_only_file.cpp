#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "common/os_error.h"
#include "platform/linux/fd.h"
#include "platform/linux/owner_only.h"

namespace kiv::platform {
namespace {

// Once it is known to be a regular file: emptied, closed to others, filled.
Status replace_content(int fd, std::string_view bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return fail(last_os_error_text());
  if (!S_ISREG(info.st_mode))
    return fail(os_error_text(EINVAL));
  // An existing file keeps its old mode when it is emptied.
  if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, linux_layer::kOwnerReadWrite) != 0)
    return fail(last_os_error_text());
  return linux_layer::write_all(fd, bytes);
}

}  // namespace

Status write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  // Not emptied at the open: what stands there is looked at first. Without
  // blocking, so a FIFO in its place cannot hold the caller.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
             linux_layer::kOwnerReadWrite);
  if (fd < 0)
    return fail(last_os_error_text());
  Status status = replace_content(fd, bytes);
  if (::close(fd) != 0 && status)
    status = fail(last_os_error_text());
  return status;
}

}  // namespace kiv::platform
