#include "platform/linux/fd.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "platform/file_ops.h"

namespace kiv::platform::linux_layer {

void Fd::reset() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

Result<std::size_t> read_into(int fd, std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail(last_os_error_text());
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return fail(last_os_error_text());
    if (written == 0)
      return fail(std::string(kWriteZeroText));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace kiv::platform::linux_layer
