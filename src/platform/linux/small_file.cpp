/*
 * Reads a whole regular file into a string, failing once its content passes the limit. The bytes
 * read are counted, not the reported size, so a file that grows meanwhile stays bounded.
 */
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace kiv::platform {

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so a pipe planted at the path cannot hold the open up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return fail(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode))
    return fail("not a regular file");
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail(os_error_text(errno));
    if (n == 0)
      return bytes;
    // The string never exceeds max_bytes, so the subtraction cannot wrap: with a limit of 5000,
    // 4096 bytes leave 904, and a further 905 fail.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size())
      return fail("file too large");
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kiv::platform
