/*
 * Wraps the plain descriptor calls so that callers need not handle interruptions, partial
 * transfers or the rounding of timeouts. Deadlines are points on the steady clock, so a wait that
 * is resumed keeps its original end.
 */
#include "platform/linux/fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "common/os_error.h"
#include "platform/file_ops.h"

namespace kiv::platform::linux_layer {

void Fd::reset() {
  if (fd_ >= 0)
    ::close(fd_);
  // Forgetting the number keeps a second reset, or the destructor, from closing a descriptor the
  // kernel has since given to something else.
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
    // Without this a write that makes no progress would loop for ever.
    if (written == 0)
      return fail(std::string(kWriteZeroText));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero())
    return 0;
  // With 0.3 ms left this gives 1; rounding down would give 0 and make the caller spin until the
  // deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Result<bool> readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    // A deadline already past still polls once with timeout 0, so data that is waiting is
    // reported.
    const int n = ::poll(&entry, 1, poll_timeout(deadline));
    if (n > 0)
      return true;
    // A wait cut to INT_MAX can time out before the deadline; then the loop goes round again.
    if (n == 0 && std::chrono::steady_clock::now() >= deadline)
      return false;
    if (n < 0 && errno != EINTR)
      return fail(last_os_error_text());
  }
}

}  // namespace kiv::platform::linux_layer
