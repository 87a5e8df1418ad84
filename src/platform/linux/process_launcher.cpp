#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "common/os_error.h"
#include "platform/linux/core_helper_route.h"
#include "platform/linux/core_reaper.h"
#include "platform/linux/fd.h"
#include "platform/process.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace kiv::platform {
namespace {

using linux_layer::become_core_reaper;
using linux_layer::Fd;
using linux_layer::kReaperStopSignal;
using linux_layer::reap_core;

// Whole milliseconds left, rounded up so that a wait never ends early.
int poll_timeout(Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero())
    return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// True once `fd` is readable (or hung up), false when the deadline passed first.
Result<bool> readable_before(int fd, Deadline deadline) {
  for (;;) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int n = ::poll(&entry, 1, poll_timeout(deadline));
    if (n > 0)
      return true;
    if (n == 0 && std::chrono::steady_clock::now() >= deadline)
      return false;
    if (n < 0 && errno != EINTR)
      return fail(last_os_error_text());
  }
}

// What is still read of a child's output once the child has ended: a
// process it left behind may hold the pipe open for ever.
constexpr std::chrono::milliseconds kOutputAfterExit{100};

// Reads until every writer has closed the pipe, or, once `exited` (the
// child's pidfd; none: never) says the child has ended, for
// kOutputAfterExit more at most.
class FdPipeReader final : public PipeReader {
 public:
  FdPipeReader(Fd pipe, Fd exited) : pipe_(std::move(pipe)), exited_(std::move(exited)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    auto n = read_before(buffer, std::nullopt);
    if (!n)
      return fail(std::move(n.error()));
    return n->value_or(0);
  }

  Result<std::optional<std::size_t>> read_until(std::span<char> buffer,
                                                Deadline deadline) override {
    return read_before(buffer, deadline);
  }

 private:
  enum class Ready { kData, kEnded, kDeadline };

  // None: `deadline` passed first.
  Result<std::optional<std::size_t>> read_before(std::span<char> buffer,
                                                 std::optional<Deadline> deadline) {
    auto ready = wait_for_data(deadline);
    if (!ready)
      return fail(std::move(ready.error()));
    if (*ready == Ready::kDeadline)
      return std::nullopt;
    if (*ready == Ready::kEnded)
      return std::size_t{0};
    for (;;) {
      ssize_t n = ::read(pipe_.get(), buffer.data(), buffer.size());
      if (n >= 0)
        return static_cast<std::size_t>(n);
      if (errno != EINTR)
        return fail(last_os_error_text());
    }
  }

  Result<Ready> wait_for_data(std::optional<Deadline> deadline) {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (drain_until_ && now >= *drain_until_)
        return Ready::kEnded;
      if (deadline && now >= *deadline)
        return Ready::kDeadline;
      std::optional<Deadline> until = drain_until_;
      if (deadline && (!until || *deadline < *until))
        until = deadline;
      pollfd entries[2] = {{.fd = pipe_.get(), .events = POLLIN, .revents = 0},
                           {.fd = exited_.get(), .events = POLLIN, .revents = 0}};
      const nfds_t watched = exited_.get() >= 0 && !drain_until_ ? 2 : 1;
      const int n = ::poll(entries, watched, until ? poll_timeout(*until) : -1);
      if (n < 0 && errno != EINTR)
        return fail(last_os_error_text());
      // Readable or hung up: the read answers.
      if (n > 0 && entries[0].revents != 0)
        return Ready::kData;
      if (n > 0 && watched == 2 && entries[1].revents != 0)
        drain_until_ = std::chrono::steady_clock::now() + kOutputAfterExit;
    }
  }

  Fd pipe_;
  Fd exited_;
  std::optional<Deadline> drain_until_;
};

std::uint32_t exit_code_of(int how, int value) {
  if (how == CLD_EXITED)
    return static_cast<std::uint32_t>(value);
  return 128u + static_cast<std::uint32_t>(value);
}

std::uint32_t exit_code_of_status(int status) {
  if (WIFEXITED(status))
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
  return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
}

// glibc 2.36's header declares pidfd_open without C linkage.
Fd open_pidfd(pid_t pid) {
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

Fd dup_fd(const Fd& fd) {
  return Fd(fd.get() < 0 ? -1 : ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
}

// The child leads its own session and process group, so killing the group
// reaches everything it started that stayed in it. A core's reaper is told
// to end the core instead: it then ends everything the core left.
class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, Fd exited, Fd stderr_read, bool reaper)
      : pid_(pid), exited_(std::move(exited)), stderr_(std::move(stderr_read)), reaper_(reaper) {}
  ~PosixChild() override {
    std::lock_guard lock(mutex_);
    if (!reaped_) {
      int status = 0;
      (void)::waitpid(pid_, &status, WNOHANG);
    }
  }

  int pid() const override { return pid_; }

  std::unique_ptr<PipeReader> take_stderr() override {
    if (stderr_.get() < 0)
      return nullptr;
    return std::make_unique<FdPipeReader>(std::move(stderr_), dup_fd(exited_));
  }

  Result<std::optional<std::uint32_t>> exit_code_if_exited() override {
    std::lock_guard lock(mutex_);
    if (reaped_)
      return code_;
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves the zombie, so its pid and group id stay reserved
      // until the final reap.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid == 0)
          return std::nullopt;
        return exit_code_of(info.si_code, info.si_status);
      }
      if (errno != EINTR)
        return fail(last_os_error_text());
    }
  }

  Result<std::uint32_t> wait() override {
    {
      std::lock_guard lock(mutex_);
      if (reaped_)
        return code_;
    }
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) == pid_)
        break;
      if (errno == EINTR)
        continue;
      std::lock_guard lock(mutex_);
      if (reaped_)
        return code_;
      return fail(last_os_error_text());
    }
    std::lock_guard lock(mutex_);
    reaped_ = true;
    code_ = exit_code_of_status(status);
    return code_;
  }

  Result<std::optional<std::uint32_t>> wait_until(Deadline deadline) override {
    {
      std::lock_guard lock(mutex_);
      if (reaped_)
        return code_;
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

  Status terminate() override {
    std::lock_guard lock(mutex_);
    if (reaped_)
      return {};
    if (reaper_) {
      if (::kill(pid_, kReaperStopSignal) == 0 || errno == ESRCH)
        return {};
    } else if (::kill(-pid_, SIGKILL) == 0 || errno == ESRCH) {
      if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH)
        return {};
    }
    return fail(last_os_error_text());
  }

 private:
  const pid_t pid_;
  const Fd exited_;  // a pidfd; none where the kernel has none
  Fd stderr_;
  const bool reaper_;
  std::mutex mutex_;
  bool reaped_ = false;
  std::uint32_t code_ = 0;
};

// Ends what it holds through the child's own terminate, which knows how,
// and only until the child is reaped.
class ChildContainer final : public ProcessContainer {
 public:
  ~ChildContainer() override { (void)close(); }

  Status set_kill_on_close() override {
    kill_on_close_ = true;
    return {};
  }

  Status assign(ChildProcess& child) override {
    pid_t pid = child.pid();
    pid_t group = ::getpgid(pid);
    if (group < 0)
      return fail(last_os_error_text());
    if (group != pid || child_ != nullptr)
      return fail(os_error_text(EINVAL));
    child_ = &child;
    return {};
  }

  Status terminate_all() override {
    if (closed_ || child_ == nullptr)
      return {};
    return child_->terminate();
  }

  Status close() override {
    if (closed_)
      return {};
    Status result = kill_on_close_ ? terminate_all() : Status{};
    closed_ = true;
    return result;
  }

 private:
  ChildProcess* child_ = nullptr;
  bool kill_on_close_ = false;
  bool closed_ = false;
};

struct ChildSetup {
  const char* program;
  std::vector<char*> argv;
  char** envp;    // nullptr: the client's own
  int stdin_fd;   // -1: inherit
  int stdout_fd;  // -1: inherit
  int stderr_fd;  // -1: inherit
  int status_fd;
  pid_t parent;
  int max_fd;
};

void report_errno(const ChildSetup& s) {
  int err = errno;
  (void)!write(s.status_fd, &err, sizeof err);
}

// Between fork and exec: async-signal-safe calls only. `parent` forked it.
[[noreturn]] void run_child(const ChildSetup& s, pid_t parent) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);

  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the death signal was armed.
  if (getppid() != parent)
    _exit(127);

  const int targets[3] = {s.stdin_fd, s.stdout_fd, s.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    int fd = targets[target];
    if (fd < 0)
      continue;
    if (fd == target) {
      fcntl(fd, F_SETFD, 0);
    } else if (dup2(fd, target) < 0) {
      report_errno(s);
      _exit(127);
    }
  }
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < s.max_fd; ++fd) {
      if (fd != s.status_fd)
        ::close(fd);
    }
  }
  if (s.envp != nullptr)
    execve(s.program, s.argv.data(), s.envp);
  else
    execv(s.program, s.argv.data());
  report_errno(s);
  _exit(127);
}

// The core's reaper (core_reaper.h), forked from the client: it forks the
// core, lets go of everything it inherited and stays until the core and all
// it left have ended.
[[noreturn]] void run_reaper(const ChildSetup& s) {
  if (!become_core_reaper(s.parent))
    _exit(127);
  const pid_t self = getpid();
  // _Fork: no fork handlers, which need not be safe in a child like this.
  const pid_t core = _Fork();
  if (core < 0) {
    report_errno(s);
    _exit(127);
  }
  if (core == 0)
    run_child(s, self);
  // Nothing inherited stays open here: not the client's lock or sockets,
  // nor the core's output pipe, which must close when the core's writers do.
  if (syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
    for (int fd = 0; fd < s.max_fd; ++fd)
      ::close(fd);
  }
  reap_core(core);
}

Result<Fd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return fail(last_os_error_text());
  return Fd(fd);
}

// Who stands between the client and a core, ending what the core leaves.
enum class Reaper {
  kNone,    // not a core
  kForked,  // a child forked from the client, which forks the core
  kHelper,  // the core helper, which does the same
};

// What exec is given: the program, the argument list from argv[0] on, and
// the environment (empty: the client's own).
struct ExecTarget {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  Reaper reaper = Reaper::kNone;
};

ExecTarget exec_target(const ProcessCommand& command, CoreRoute route) {
  ExecTarget target;
  target.program = command.program.string();
  if (command.launch == Launch::core) {
    target.reaper = Reaper::kForked;
    if (route == CoreRoute::through_helper) {
      if (auto helper = core_helper_start(command.program)) {
        target.program = helper->helper.string();
        target.environment = std::move(helper->environment);
        target.reaper = Reaper::kHelper;
      }
    }
  }
  target.argv.push_back(target.program);
  target.argv.insert(target.argv.end(), command.args.begin(), command.args.end());
  return target;
}

// Where the child's standard streams come from (-1: inherited), and the
// descriptors that back them until the child has them.
struct ChildStreams {
  Fd null_fd;
  Fd err_read;  // the parent's end of the error pipe
  Fd err_write;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

Result<ChildStreams> child_streams(const ProcessCommand& command) {
  ChildStreams streams;
  if (command.stdin_mode != StdioMode::kInherit || command.stdout_mode != StdioMode::kInherit ||
      command.stderr_mode == StdioMode::kNull) {
    auto opened = open_null();
    if (!opened)
      return fail(opened.error());
    streams.null_fd = std::move(*opened);
  }
  if (command.stderr_mode == StdioMode::kPipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return fail(last_os_error_text());
    streams.err_read = Fd(fds[0]);
    streams.err_write = Fd(fds[1]);
  }
  // A pipe is for the error output only; for input and output it means null.
  auto from = [&](StdioMode mode) {
    return mode == StdioMode::kInherit ? -1 : streams.null_fd.get();
  };
  streams.stdin_fd = from(command.stdin_mode);
  streams.stdout_fd = from(command.stdout_mode);
  streams.stderr_fd =
      command.stderr_mode == StdioMode::kPipe ? streams.err_write.get() : from(command.stderr_mode);
  return streams;
}

// Pointers into `items` for exec, with the closing nullptr.
std::vector<char*> exec_list(std::vector<std::string>& items) {
  std::vector<char*> list;
  for (auto& item : items)
    list.push_back(item.data());
  list.push_back(nullptr);
  return list;
}

int open_file_limit() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
             ? static_cast<int>(limit.rlim_cur)
             : 65536;
}

// Answers once the child has reached exec or failed on the way: a failing
// child writes its errno into the status pipe, which exec closes otherwise.
Result<std::unique_ptr<ChildProcess>> fork_exec(ExecTarget target, ChildStreams streams) {
  int status_fds[2];
  if (::pipe2(status_fds, O_CLOEXEC) != 0)
    return fail(last_os_error_text());
  Fd status_read(status_fds[0]);
  Fd status_write(status_fds[1]);

  std::vector<char*> envp;
  if (!target.environment.empty())
    envp = exec_list(target.environment);
  const ChildSetup setup{.program = target.program.c_str(),
                         .argv = exec_list(target.argv),
                         .envp = envp.empty() ? nullptr : envp.data(),
                         .stdin_fd = streams.stdin_fd,
                         .stdout_fd = streams.stdout_fd,
                         .stderr_fd = streams.stderr_fd,
                         .status_fd = status_write.get(),
                         .parent = ::getpid(),
                         .max_fd = open_file_limit()};

  pid_t pid = ::fork();
  if (pid < 0)
    return fail(last_os_error_text());
  if (pid == 0) {
    if (target.reaper == Reaper::kForked)
      run_reaper(setup);
    run_child(setup, setup.parent);
  }

  status_write.reset();
  streams.err_write.reset();
  streams.null_fd.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_errno));
  }
  // Opened before any reap, so it names this child.
  return std::make_unique<PosixChild>(pid, open_pidfd(pid), std::move(streams.err_read),
                                      target.reaper != Reaper::kNone);
}

Result<std::unique_ptr<ChildProcess>> start_child(const ProcessCommand& command, CoreRoute route) {
  auto streams = child_streams(command);
  if (!streams)
    return fail(streams.error());
  return fork_exec(exec_target(command, route), std::move(*streams));
}

// Forks from one long-lived thread: the children's death signal fires when
// the thread that forked them ends.
class ThreadLauncher final : public ProcessLauncher {
 public:
  explicit ThreadLauncher(CoreRoute route) : route_(route), worker_([this] { run(); }) {}
  ~ThreadLauncher() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  Result<std::unique_ptr<ChildProcess>> spawn(const ProcessCommand& command) override {
    std::promise<Result<std::unique_ptr<ChildProcess>>> promise;
    auto answer = promise.get_future();
    {
      std::lock_guard lock(mutex_);
      // A promise rather than a packaged_task: g++ 12 at -O3 misreads the
      // task's moved-from result as a stack object being deleted.
      jobs_.emplace_back([&promise, &command, this] {
        try {
          promise.set_value(start_child(command, route_));
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      });
    }
    wake_.notify_all();
    return answer.get();
  }

  Result<std::unique_ptr<ProcessContainer>> create_container() override {
    return std::make_unique<ChildContainer>();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty())
        return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const CoreRoute route_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_process_launcher(CoreRoute route) {
  return std::make_shared<ThreadLauncher>(route);
}

}  // namespace kiv::platform
