#include "platform/linux/posix_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "platform/linux/pipe_reader.h"
#include "platform/linux/process_table.h"

namespace kiv::platform::linux_layer {
namespace {

using Clock = std::chrono::steady_clock;

// What a supervisor has beyond the core's grace before it counts as stuck.
constexpr std::chrono::seconds kSupervisorMargin{1};
// How long what is under a stuck supervisor is killed before a process
// that does not die (one stuck in the kernel) is given up on.
constexpr std::chrono::seconds kGiveUpUnder{2};
constexpr std::chrono::milliseconds kRoundPause{10};

// glibc 2.36's header declares pidfd_open without C linkage.
Fd open_pidfd(pid_t pid) {
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool send_through(const Fd& pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
}

Fd dup_fd(const Fd& fd) {
  return Fd(fd.get() < 0 ? -1 : ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
}

// `entry`, found under `root`, is killed only if it still is under it: its
// id may have been freed and taken since. Alive when signalled through its
// pidfd, it was alive, and so itself, when its parent was read.
void kill_if_still_under(pid_t root, const ProcessEntry& entry,
                         const std::vector<ProcessEntry>& under) {
  const Fd pidfd = open_pidfd(entry.pid);
  if (pidfd.get() < 0)
    return;
  const auto now = read_process(entry.pid);
  if (!now || !send_through(pidfd, 0))
    return;
  const bool still_under =
      now->parent == root || std::ranges::any_of(under, [&](const ProcessEntry& other) {
        return other.pid == now->parent;
      });
  if (still_under)
    (void)send_through(pidfd, SIGKILL);
}

// Kills everything under `root`, then `root`, an unreaped child of ours. A
// supervisor takes in what the processes under it leave, so killing from
// the bottom up leaves nothing outside.
void kill_with_all_under(pid_t root) {
  const auto give_up = Clock::now() + kGiveUpUnder;
  for (;;) {
    const auto under = descendants_of(root, read_process_table());
    bool alive = false;
    for (const ProcessEntry& entry : under) {
      if (!entry.ended) {
        alive = true;
        kill_if_still_under(root, entry, under);
      }
    }
    if (!alive || Clock::now() >= give_up)
      break;
    std::this_thread::sleep_for(kRoundPause);
  }
  ::kill(root, SIGKILL);
}

}  // namespace

PosixChild::PosixChild(pid_t pid, Fd exited, Fd stderr_read, Ending ending)
    : pid_(pid), exited_(std::move(exited)), stderr_(std::move(stderr_read)), ending_(ending) {}

PosixChild::~PosixChild() {
  std::lock_guard lock(mutex_);
  if (!reaped_) {
    int status = 0;
    (void)::waitpid(pid_, &status, WNOHANG);
  }
}

std::unique_ptr<PipeReader> PosixChild::take_stderr() {
  if (stderr_.get() < 0)
    return nullptr;
  return std::make_unique<FdPipeReader>(std::move(stderr_), dup_fd(exited_));
}

Result<std::uint32_t> PosixChild::code_of(int how, int value) const {
  if (how == CLD_EXITED)
    return static_cast<std::uint32_t>(value);
  if (ending_.supervisor && !killed_by_us_)
    return fail("its supervisor was killed by signal " + std::to_string(value));
  return 128u + static_cast<std::uint32_t>(value);
}

Result<std::optional<std::uint32_t>> PosixChild::exit_code_if_exited() {
  std::lock_guard lock(mutex_);
  int how = how_;
  int value = value_;
  if (!reaped_) {
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves the zombie, so its pid and group id stay reserved
      // until the final reap.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid == 0)
          return std::nullopt;
        how = info.si_code;
        value = info.si_status;
        break;
      }
      if (errno != EINTR)
        return fail(last_os_error_text());
    }
  }
  auto code = code_of(how, value);
  if (!code)
    return fail(std::move(code.error()));
  return *code;
}

Result<std::uint32_t> PosixChild::wait() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_)
      return code_of(how_, value_);
  }
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) == pid_)
      break;
    if (errno == EINTR)
      continue;
    std::lock_guard lock(mutex_);
    if (reaped_)
      return code_of(how_, value_);
    return fail(last_os_error_text());
  }
  std::lock_guard lock(mutex_);
  reaped_ = true;
  how_ = WIFEXITED(status) ? CLD_EXITED : CLD_KILLED;
  value_ = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  return code_of(how_, value_);
}

Result<std::optional<std::uint32_t>> PosixChild::wait_until(Deadline deadline) {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) {
      auto code = code_of(how_, value_);
      if (!code)
        return fail(std::move(code.error()));
      return *code;
    }
  }
  // The child is not reaped before the final wait, so its pid still names it.
  Fd opened = exited_.get() < 0 ? open_pidfd(pid_) : Fd();
  const int exited = exited_.get() < 0 ? opened.get() : exited_.get();
  if (exited < 0)
    return fail(last_os_error_text());
  auto readable = readable_before(exited, deadline);
  if (!readable)
    return fail(std::move(readable.error()));
  if (!*readable)
    return std::nullopt;
  auto code = wait();
  if (!code)
    return fail(std::move(code.error()));
  return *code;
}

Status PosixChild::terminate() {
  if (ending_.supervisor)
    return end_supervisor();
  std::lock_guard lock(mutex_);
  if (reaped_)
    return {};
  if (::kill(-pid_, SIGKILL) == 0 || errno == ESRCH) {
    if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH)
      return {};
  }
  return fail(last_os_error_text());
}

Status PosixChild::end_supervisor() {
  Fd opened;
  int exited = exited_.get();
  {
    std::lock_guard lock(mutex_);
    if (reaped_ || ended_)
      return {};
    ended_ = true;
    if (exited < 0) {
      opened = open_pidfd(pid_);
      exited = opened.get();
    }
    // The request, and SIGCONT so that a stopped supervisor hears it.
    if (::kill(pid_, SIGTERM) != 0 && errno != ESRCH)
      return fail(last_os_error_text());
    (void)::kill(pid_, SIGCONT);
  }
  const auto stuck_at = Clock::now() + ending_.grace + kSupervisorMargin;
  if (exited >= 0) {
    if (auto ended = readable_before(exited, stuck_at); ended && *ended)
      return {};
  } else {
    while (Clock::now() < stuck_at) {
      if (auto state = exit_code_if_exited(); !state || state->has_value())
        return {};
      std::this_thread::sleep_for(kRoundPause);
    }
  }
  std::lock_guard lock(mutex_);
  if (!reaped_) {
    killed_by_us_ = true;
    kill_with_all_under(pid_);
  }
  return {};
}

}  // namespace kiv::platform::linux_layer
