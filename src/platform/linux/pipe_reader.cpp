/*
 * Reads a child's pipe: both public reads go through read_before, which waits in wait_for_data and
 * then reads once. A ready exit descriptor starts the drain period, after which last_bytes fixes
 * how much may still be handed out. That state lasts across calls and has no lock, so calls must
 * not overlap.
 */
#include "platform/linux/pipe_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"

namespace kiv::platform::linux_layer {

Result<std::size_t> FdPipeReader::read(std::span<char> buffer) {
  auto n = read_before(buffer, std::nullopt);
  if (!n)
    return fail(std::move(n.error()));
  return n->value_or(0);
}

Result<std::optional<std::size_t>> FdPipeReader::read_until(std::span<char> buffer,
                                                            Deadline deadline) {
  return read_before(buffer, deadline);
}

Result<std::optional<std::size_t>> FdPipeReader::read_before(std::span<char> buffer,
                                                             std::optional<Deadline> deadline) {
  auto ready = wait_for_data(deadline);
  if (!ready)
    return fail(std::move(ready.error()));
  if (*ready == Ready::kDeadline)
    return std::nullopt;
  if (*ready == Ready::kEnded)
    return std::size_t{0};
  // With 10 bytes left and a 4-byte buffer, reads can give 4, 4 and 2; the next call then reports
  // the end.
  if (last_left_)
    buffer = buffer.first(std::min(buffer.size(), *last_left_));
  for (;;) {
    ssize_t n = ::read(pipe_.get(), buffer.data(), buffer.size());
    if (n >= 0) {
      if (last_left_)
        *last_left_ = n == 0 ? 0 : *last_left_ - static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR)
      return fail(last_os_error_text());
  }
}

Result<FdPipeReader::Ready> FdPipeReader::last_bytes() {
  if (!last_left_) {
    int held = 0;
    if (::ioctl(pipe_.get(), FIONREAD, &held) != 0)
      held = 0;
    last_left_ = static_cast<std::size_t>(std::max(held, 0));
  }
  return *last_left_ > 0 ? Ready::kData : Ready::kEnded;
}

Result<FdPipeReader::Ready> FdPipeReader::wait_for_data(std::optional<Deadline> deadline) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Checked before the caller's deadline, so when both have passed the remaining bytes or the
    // end are reported, not a timeout.
    if (drain_until_ && now >= *drain_until_)
      return last_bytes();
    if (deadline && now >= *deadline)
      return Ready::kDeadline;
    std::optional<Deadline> until = drain_until_;
    if (deadline && (!until || *deadline < *until))
      until = deadline;
    pollfd entries[2] = {{.fd = pipe_.get(), .events = POLLIN, .revents = 0},
                         {.fd = exited_.get(), .events = POLLIN, .revents = 0}};
    // The exit descriptor stays readable once the child has ended; polling it during the drain
    // would return at once and spin.
    const nfds_t watched = exited_.get() >= 0 && !drain_until_ ? 2 : 1;
    const int n = ::poll(entries, watched, until ? poll_timeout(*until) : -1);
    if (n < 0 && errno != EINTR)
      return fail(last_os_error_text());
    // Readable or hung up: the read answers.
    if (n > 0 && entries[0].revents != 0)
      return Ready::kData;
    // Reached only when the pipe showed no event, so waiting output is read before the drain clock
    // starts.
    if (n > 0 && watched == 2 && entries[1].revents != 0)
      drain_until_ = std::chrono::steady_clock::now() + kOutputAfterExit;
  }
}

}  // namespace kiv::platform::linux_layer
