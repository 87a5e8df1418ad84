#include "platform/linux/core_supervisor/supervise.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "platform/linux/child_exec.h"
#include "platform/linux/process_table.h"

namespace kiv::platform::linux_layer {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
constexpr Deadline kNever = Deadline::max();

// How long what is left is ended before a process that does not die (one
// stuck in the kernel) is given up on.
constexpr std::chrono::seconds kGiveUpOnLeftovers{2};
// Between rounds: an orphan whose parent died deeper in the tree comes
// without a signal.
constexpr std::chrono::milliseconds kRoundPause{10};
// What the outer process allows the inner one beyond the core's grace.
constexpr std::chrono::milliseconds kInnerMargin{500};

void say(std::string_view text) {
  (void)!::write(2, text.data(), text.size());
}

[[noreturn]] void fail_to_start() {
  const int err = errno;
  (void)!::write(kStartReportFd, &err, sizeof err);
  ::_exit(127);
}

// A pipe or socket made here must not take the place of a standard stream
// or of the start report, which this process and the core rely on.
void hold_the_first_descriptors() {
  for (int fd = 0; fd <= kStartReportFd; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0)
      (void)::open("/dev/null", O_RDWR);
  }
}

void close_all_but(int keep) {
  if (keep > 0)
    ::close_range(0, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
}

// The next SIGTERM or SIGCHLD, or 0 once `deadline` (if not kNever) has
// passed.
int next_signal(Deadline deadline) {
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  for (;;) {
    int signal;
    if (deadline == kNever) {
      signal = ::sigwaitinfo(&wanted, nullptr);
    } else {
      const auto left = std::chrono::ceil<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return 0;
      const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                          static_cast<long>(left.count() % 1'000'000'000)};
      signal = ::sigtimedwait(&wanted, nullptr, &wait);
    }
    if (signal > 0)
      return signal;
    if (errno == EAGAIN)
      return 0;
  }
}

// Whether `child` has ended, leaving it unreaped so that its id (and its
// group's) names nothing else; other children that ended are reaped.
bool has_ended(pid_t child) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR)
        continue;
      return true;  // no child at all
    }
    if (info.si_pid == 0)
      return false;
    if (info.si_pid == child)
      return true;
    while (::waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// The wait status; -1 when there was nothing to reap.
int reap(pid_t child) {
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, 0) == child)
      return status;
    if (errno != EINTR)
      return -1;
  }
}

int exit_code_of(int status) {
  if (status < 0)
    return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// While the core is unreaped, its id and its group's are its own.
void kill_with_group(pid_t leader) {
  ::kill(-leader, SIGKILL);
  ::kill(leader, SIGKILL);
}

// A stopped child hears the request only once it goes on.
void ask_to_end(pid_t child) {
  ::kill(child, SIGTERM);
  ::kill(child, SIGCONT);
}

// Rounds of killing every child and reaping the dead until none is left:
// killing one hands its own children to this process for the next round.
// Children's ids are theirs until reaped here, so they are safe to signal.
void end_what_is_left() {
  const auto give_up = Clock::now() + kGiveUpOnLeftovers;
  for (;;) {
    for (const ProcessEntry& entry : read_process_table()) {
      if (entry.parent == ::getpid() && !entry.ended)
        ::kill(entry.pid, SIGKILL);
    }
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD)
      return;
    if (Clock::now() >= give_up)
      return;
    (void)next_signal(Clock::now() + kRoundPause);
  }
}

// Ends as the inner process did, so that the client sees how.
[[noreturn]] void die_of(int signal) {
  if (signal != SIGKILL) {
    const rlimit no_dump{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_dump);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(signal, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signal);
  }
  ::kill(::getpid(), SIGKILL);
  ::_exit(127);
}

// The inner process: what is told to the outer one about the core. Its id
// once started, then 0 before it is reaped, after which the id is free.
struct CoreNews {
  pid_t started = 0;
  pid_t reaping = -1;
};

[[noreturn]] void stand_by_core(pid_t core, int grace_ms, int news) {
  Deadline kill_at = kNever;
  bool asked = false;
  while (!has_ended(core)) {
    const int signal = next_signal(kill_at);
    if (signal == SIGTERM && !asked) {
      asked = true;
      if (grace_ms == 0) {
        kill_with_group(core);
      } else {
        ask_to_end(core);
        kill_at = Clock::now() + std::chrono::milliseconds(grace_ms);
      }
    } else if (signal == 0 && kill_at != kNever) {
      kill_with_group(core);
      kill_at = kNever;
    }
  }
  // What stayed in the core's group goes at once; the rest in rounds.
  ::kill(-core, SIGKILL);
  const pid_t reaping = 0;
  (void)!::write(news, &reaping, sizeof reaping);
  const int status = reap(core);
  end_what_is_left();
  ::_exit(exit_code_of(status));
}

// The inner process died of `signal`: the core and all it left are this
// process's now. The core's death signal asked it to end; it gets what is
// left of its grace. An inner process killed here for taking too long was
// ending the core as asked: the core is killed at once, and the end is
// told as a killed core's; any other death as the inner one's own.
[[noreturn]] void take_over(int news, int signal, bool killed_here, Deadline kill_at) {
  CoreNews told;
  ssize_t n;
  do {
    n = ::read(news, &told, sizeof told);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof told.started) && told.started > 0) {
    const pid_t core = told.started;
    while (!has_ended(core)) {
      if (next_signal(kill_at) == 0) {
        kill_with_group(core);
        kill_at = kNever;
      }
    }
    ::kill(-core, SIGKILL);
    (void)reap(core);
  }
  end_what_is_left();
  if (killed_here)
    ::_exit(128 + SIGKILL);
  die_of(signal);
}

[[noreturn]] void stand_by_inner(pid_t inner, int grace_ms, int news) {
  const auto grace = std::chrono::milliseconds(grace_ms);
  Deadline kill_at = kNever;
  bool asked = false;
  bool killed = false;
  while (!has_ended(inner)) {
    const int signal = next_signal(kill_at);
    if (signal == SIGTERM && !asked) {
      asked = true;
      ask_to_end(inner);
      kill_at = Clock::now() + grace + kInnerMargin;
    } else if (signal == 0 && kill_at != kNever) {
      ::kill(inner, SIGKILL);
      killed = true;
      kill_at = kNever;
    }
  }
  const int status = reap(inner);
  if (status >= 0 && !WIFSIGNALED(status)) {
    end_what_is_left();
    ::_exit(exit_code_of(status));
  }
  take_over(news, status >= 0 ? WTERMSIG(status) : SIGKILL, killed,
            killed ? Clock::now() : Clock::now() + grace);
}

// Once `child` is started, this process needs no right: a right it cannot
// give up ends the child (and so the core) at once.
void give_up_rights_or_end(const SupervisedCore& core, pid_t child) {
  if (core.give_up_rights != nullptr && !core.give_up_rights()) {
    ::kill(child, SIGKILL);
    say("the core's supervisor could not give up its rights\n");
  }
}

}  // namespace

void supervise_core(const SupervisedCore& core) {
  // Every signal is held and taken by the loops; SIGCHLD at its default, so
  // that children are not reaped by the kernel.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);
  ::sigaction(SIGTERM, &dfl, nullptr);
  hold_the_first_descriptors();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    fail_to_start();

  int news[2];
  if (::pipe2(news, O_CLOEXEC) != 0)
    fail_to_start();
  const pid_t outer = ::getpid();
  const pid_t inner = ::fork();
  if (inner < 0)
    fail_to_start();
  if (inner == 0) {
    if (!tie_to_parent(outer, SIGTERM) || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
      fail_to_start();
    const pid_t self = ::getpid();
    const pid_t started = ::fork();
    if (started < 0)
      fail_to_start();
    if (started == 0) {
      exec_child({.program = core.program,
                  .argv = core.argv,
                  .envp = core.envp,
                  .stdio = {-1, -1, -1},
                  .report_fd = kStartReportFd,
                  .report_across_exec = false,
                  .parent = self,
                  .death_signal = SIGTERM});
    }
    (void)!::write(news[1], &started, sizeof started);
    give_up_rights_or_end(core, started);
    // The core's output pipe is the core's alone.
    close_all_but(news[1]);
    stand_by_core(started, core.grace_ms, news[1]);
  }
  give_up_rights_or_end(core, inner);
  close_all_but(news[0]);
  stand_by_inner(inner, core.grace_ms, news[0]);
}

}  // namespace kiv::platform::linux_layer
