/*
 * Takes a forked child up to execve: signals reset, own session, parent tie, standard streams,
 * then the sweep of other descriptors. A failed dup2 or execve sends errno to the report
 * descriptor and exits 127; a failed parent tie exits 127 unreported. The streams go in before the
 * sweep, which starts above them.
 */
#include "platform/linux/child_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace kiv::platform::linux_layer {
namespace {

[[noreturn]] void fail(const ChildExec& child) {
  const int err = errno;
  (void)!::write(child.report_fd, &err, sizeof err);
  ::_exit(127);
}

// Descriptors from `first` on close at exec.
void close_from_on_exec(int first, int keep) {
  // Marked rather than closed, so the report descriptor can still carry execve's errno.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  rlimit limit{};
  // An unlimited or huge limit is cut to 65536, which bounds the loop.
  const int end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                      ? static_cast<int>(limit.rlim_cur)
                      : 65536;
  for (int fd = first; fd < end; ++fd) {
    if (fd != keep)
      ::close(fd);
  }
}

}  // namespace

bool tie_to_parent(pid_t parent, int signal) {
  if (::prctl(PR_SET_PDEATHSIG, signal) != 0)
    return false;
  // The parent may have died before the death signal was armed.
  return ::getppid() == parent;
}

void exec_child(const ChildExec& child) {
  sigset_t none;
  sigemptyset(&none);
  // A blocked mask and ignored signals would outlive the exec.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);

  ::setsid();
  if (!tie_to_parent(child.parent, child.death_signal))
    ::_exit(127);

  for (int target = 0; target < 3; ++target) {
    const int fd = child.stdio[target];
    if (fd < 0)
      continue;
    // dup2 onto the same number changes nothing, so close-on-exec is cleared by hand.
    if (fd == target) {
      ::fcntl(fd, F_SETFD, 0);
    } else if (::dup2(fd, target) < 0) {
      fail(child);
    }
  }
  int first_closed = 3;
  if (child.report_across_exec) {
    if (child.report_fd == kStartReportFd) {
      ::fcntl(kStartReportFd, F_SETFD, 0);
    } else if (::dup2(child.report_fd, kStartReportFd) < 0) {
      fail(child);
    }
    // The sweep now starts at 4, leaving 3 open for the program.
    first_closed = kStartReportFd + 1;
  } else {
    // Held across an exec (the supervisor's own), it would keep the start
    // unreported for as long as the program runs.
    ::fcntl(child.report_fd, F_SETFD, FD_CLOEXEC);
  }
  close_from_on_exec(first_closed, child.report_fd);
  ::execve(child.program, child.argv, child.envp != nullptr ? child.envp : environ);
  fail(child);
}

}  // namespace kiv::platform::linux_layer
