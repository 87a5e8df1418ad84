#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/linux/fd.h"
#include "platform/process.h"

namespace kiv::platform::linux_layer {

// What is still read of a child's output once the child has ended: a
// process it left behind may hold the pipe open for ever.
inline constexpr std::chrono::milliseconds kOutputAfterExit{100};

// Reads until every writer has closed the pipe, or, once `exited` (the
// child's pidfd; none: never) says the child has ended, for
// kOutputAfterExit more; what the pipe holds at that moment is still read.
class FdPipeReader final : public PipeReader {
 public:
  FdPipeReader(Fd pipe, Fd exited) : pipe_(std::move(pipe)), exited_(std::move(exited)) {}

  Result<std::size_t> read(std::span<char> buffer) override;
  Result<std::optional<std::size_t>> read_until(std::span<char> buffer, Deadline deadline) override;

 private:
  enum class Ready { kData, kEnded, kDeadline };

  // None: `deadline` passed first.
  Result<std::optional<std::size_t>> read_before(std::span<char> buffer,
                                                 std::optional<Deadline> deadline);
  Result<Ready> wait_for_data(std::optional<Deadline> deadline);
  // Once the time after the exit is over: the bytes the pipe held then,
  // and no more, so that a writer that goes on cannot keep it open.
  Result<Ready> last_bytes();

  Fd pipe_;
  Fd exited_;
  std::optional<Deadline> drain_until_;
  std::optional<std::size_t> last_left_;
};

}  // namespace kiv::platform::linux_layer
