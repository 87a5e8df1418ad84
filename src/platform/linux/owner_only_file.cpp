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

Status write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        linux_layer::kOwnerReadWrite);
  if (fd < 0)
    return fail(last_os_error_text());
  // An existing file keeps its old mode through O_TRUNC.
  Status status = ::fchmod(fd, linux_layer::kOwnerReadWrite) == 0
                      ? linux_layer::write_all(fd, bytes)
                      : Status(fail(last_os_error_text()));
  if (::close(fd) != 0 && status)
    status = fail(last_os_error_text());
  return status;
}

}  // namespace kiv::platform
