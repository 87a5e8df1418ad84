#include "platform/linux/core_reaper.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::platform::linux_layer {
namespace {

// How long the reaper goes on ending what is left before it gives up on a
// process that does not die (one stuck in the kernel): the client's stop
// waits for the reaper.
constexpr long long kGiveUpNs = 2'000'000'000;
// Between rounds: an orphan whose parent died deeper in the tree comes to
// the reaper without a signal.
constexpr long kRoundPauseNs = 10'000'000;

// Straight to the kernel: a sanitizer's exit hook, run in a copy of the
// client, could wait or change the code.
[[noreturn]] void exit_now(int code) {
  ::syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

sigset_t signal_set(int first, int second) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, first);
  sigaddset(&set, second);
  return set;
}

// SIGKILL to every child of this single-threaded process. Until reaped, a
// child's id cannot name another process.
void kill_children() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  char buffer[512];
  pid_t pid = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        continue;
      }
      if (pid > 0)
        ::kill(pid, SIGKILL);
      pid = 0;
    }
  }
  if (pid > 0)
    ::kill(pid, SIGKILL);
  ::close(fd);
}

// Whether the core has ended, leaving it unreaped; orphans that ended
// meanwhile are reaped.
bool core_ended(pid_t core) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      // No child at all: the core's id is no longer ours to signal.
      if (errno == ECHILD)
        exit_now(127);
      continue;
    }
    if (info.si_pid == 0)
      return false;
    if (info.si_pid == core)
      return true;
    while (::waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Rounds of killing every child and reaping the dead, until none is left:
// killing one hands its own children to the reaper for the next round.
void end_what_is_left() {
  const long long give_up = monotonic_ns() + kGiveUpNs;
  const sigset_t child_ended = signal_set(SIGCHLD, SIGCHLD);
  for (;;) {
    kill_children();
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD)
      return;
    if (monotonic_ns() >= give_up)
      return;
    const timespec pause{0, kRoundPauseNs};
    (void)::sigtimedwait(&child_ended, nullptr, &pause);
  }
}

// The core and its group, while the core is unreaped and its ids its own.
void kill_core(pid_t core) {
  ::kill(-core, SIGKILL);
  ::kill(core, SIGKILL);
}

}  // namespace

bool become_core_reaper(pid_t client) {
  // Held, and taken by sigwaitinfo; default actions, so that neither is
  // discarded and children are not reaped by the kernel.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &dfl, nullptr);
  sigaction(kReaperStopSignal, &dfl, nullptr);

  setsid();
  if (::prctl(PR_SET_PDEATHSIG, kReaperStopSignal) != 0)
    return false;
  // The client may have died before the death signal was armed.
  if (::getppid() != client)
    return false;
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

void reap_core(pid_t core) {
  const sigset_t wanted = signal_set(SIGCHLD, kReaperStopSignal);
  while (!core_ended(core)) {
    siginfo_t info{};
    if (::sigwaitinfo(&wanted, &info) == kReaperStopSignal)
      kill_core(core);
  }
  // What stayed in the core's group goes at once; the rest in rounds.
  kill_core(core);
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(core, &status, 0)) < 0 && errno == EINTR) {
  }
  end_what_is_left();
  if (reaped != core)
    exit_now(127);
  exit_now(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace kiv::platform::linux_layer
