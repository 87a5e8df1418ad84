#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/fd.h"
#include "platform/process.h"

namespace kiv::platform::linux_layer {

// How a child is ended.
struct Ending {
  // A plain program: killed with its group. A core's supervisor: asked,
  // with `grace` for the core.
  bool supervisor = false;
  std::chrono::milliseconds grace{0};
};

// A child that leads its own session and process group. Never reaped
// before the final wait, so its id names it until then.
class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, Fd exited, Fd stderr_read, Ending ending);
  ~PosixChild() override;

  int pid() const override { return pid_; }
  std::unique_ptr<PipeReader> take_stderr() override;
  Result<std::optional<std::uint32_t>> exit_code_if_exited() override;
  Result<std::uint32_t> wait() override;
  Result<std::optional<std::uint32_t>> wait_until(Deadline deadline) override;
  Status terminate() override;

 private:
  // The code of a wait status: the program's, or for a supervisor that was
  // killed, an error saying so, unless the kill was ours (then, as for a
  // plain child, 128 + the signal).
  Result<std::uint32_t> code_of(int how, int value) const;
  Status end_supervisor();

  const pid_t pid_;
  const Fd exited_;  // a pidfd; none where the kernel has none
  Fd stderr_;
  const Ending ending_;
  std::mutex mutex_;
  bool reaped_ = false;
  bool ended_ = false;
  bool killed_by_us_ = false;  // a stuck supervisor, with all under it
  int how_ = 0;                // CLD_EXITED, CLD_KILLED, CLD_DUMPED of the reaped child
  int value_ = 0;
};

}  // namespace kiv::platform::linux_layer
