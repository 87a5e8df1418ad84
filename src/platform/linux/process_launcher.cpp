#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/os_error.h"
#include "platform/linux/child_container.h"
#include "platform/linux/child_exec.h"
#include "platform/linux/core_helper_route.h"
#include "platform/linux/fd.h"
#include "platform/linux/posix_child.h"
#include "platform/process.h"

namespace kiv::platform {
namespace {

using linux_layer::ChildContainer;
using linux_layer::Ending;
using linux_layer::Fd;
using linux_layer::PosixChild;

constexpr std::string_view kSupervisorName = "kiv-core-supervisor";
// How long a start may take to report whether the program (for a core:
// the core itself) is running; a stopped supervisor must not hold it.
constexpr std::chrono::seconds kStartReportLimit{10};

// What exec is given: the program, the argument list from argv[0] on, and
// the environment (empty: the client's own).
struct ExecTarget {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  Ending ending;
};

// A core goes through the helper or the supervisor, which is told the grace.
ExecTarget exec_target(const ProcessCommand& command, CoreRoute route,
                       const std::filesystem::path& supervisor) {
  ExecTarget target;
  target.program = command.program.string();
  if (command.launch == Launch::core) {
    target.ending = {.supervisor = true, .grace = command.end_grace};
    auto helper =
        route == CoreRoute::through_helper ? core_helper_start(command.program) : std::nullopt;
    if (helper) {
      target.program = helper->helper.string();
      target.environment = std::move(helper->environment);
    } else {
      target.program = supervisor.string();
      target.argv = {target.program, std::to_string(command.end_grace.count()),
                     command.program.string()};
    }
  }
  if (target.argv.empty())
    target.argv.push_back(target.program);
  target.argv.insert(target.argv.end(), command.args.begin(), command.args.end());
  return target;
}

Result<Fd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return fail(last_os_error_text());
  return Fd(fd);
}

// Where the child's standard streams come from (-1: inherited), and the
// descriptors that back them until the child has them.
struct ChildStreams {
  Fd null_fd;
  Fd err_read;  // the parent's end of the error pipe
  Fd err_write;
  int stdio[3] = {-1, -1, -1};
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
  streams.stdio[0] = from(command.stdin_mode);
  streams.stdio[1] = from(command.stdout_mode);
  streams.stdio[2] =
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

// glibc 2.36's header declares pidfd_open without C linkage.
Fd open_pidfd(pid_t pid) {
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// The errno a failed start reported, 0 once everything that held the report
// has reached exec (or ended); none when that took longer than the limit.
Result<std::optional<int>> start_report(const Fd& report) {
  auto ready = linux_layer::readable_before(report.get(),
                                            std::chrono::steady_clock::now() + kStartReportLimit);
  if (!ready)
    return fail(std::move(ready.error()));
  if (!*ready)
    return std::nullopt;
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof child_errno) ? child_errno : 0;
}

// Answers once the child (for a core: the core) has reached exec or failed
// on the way: a failing process writes its errno into the report pipe,
// which exec closes otherwise.
Result<std::unique_ptr<ChildProcess>> fork_exec(ExecTarget target, ChildStreams streams) {
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0)
    return fail(last_os_error_text());
  Fd report_read(report_fds[0]);
  Fd report_write(report_fds[1]);

  std::vector<char*> envp;
  if (!target.environment.empty())
    envp = exec_list(target.environment);
  const std::vector<char*> argv = exec_list(target.argv);
  const linux_layer::ChildExec setup{
      .program = target.program.c_str(),
      .argv = argv.data(),
      .envp = envp.empty() ? nullptr : envp.data(),
      .stdio = {streams.stdio[0], streams.stdio[1], streams.stdio[2]},
      .report_fd = report_write.get(),
      .report_across_exec = target.ending.supervisor,
      .parent = ::getpid(),
      // A supervisor hears the client's death as its stop request.
      .death_signal = target.ending.supervisor ? SIGTERM : SIGKILL};

  pid_t pid = ::fork();
  if (pid < 0)
    return fail(last_os_error_text());
  if (pid == 0)
    linux_layer::exec_child(setup);

  report_write.reset();
  streams.err_write.reset();
  streams.null_fd.reset();
  // Opened before any reap, so it names this child.
  auto child = std::make_unique<PosixChild>(pid, open_pidfd(pid), std::move(streams.err_read),
                                            target.ending);
  auto report = start_report(report_read);
  if (report && *report && **report == 0)
    return child;
  (void)child->terminate();
  (void)child->wait();
  if (!report)
    return fail(std::move(report.error()));
  return fail(os_error_text(*report ? **report : ETIMEDOUT));
}

Result<std::unique_ptr<ChildProcess>> start_child(const ProcessCommand& command, CoreRoute route,
                                                  const std::filesystem::path& supervisor) {
  auto streams = child_streams(command);
  if (!streams)
    return fail(streams.error());
  return fork_exec(exec_target(command, route, supervisor), std::move(*streams));
}

// Forks from one long-lived thread: the children's death signal fires when
// the thread that forked them ends.
class ThreadLauncher final : public ProcessLauncher {
 public:
  ThreadLauncher(CoreRoute route, std::filesystem::path supervisor)
      : route_(route), supervisor_(std::move(supervisor)), worker_([this] { run(); }) {}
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
          promise.set_value(start_child(command, route_, supervisor_));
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
  const std::filesystem::path supervisor_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::filesystem::path installed_core_supervisor() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / kSupervisorName;
}

std::shared_ptr<ProcessLauncher> make_process_launcher(CoreRoute route,
                                                       std::filesystem::path supervisor) {
  return std::make_shared<ThreadLauncher>(route, std::move(supervisor));
}

}  // namespace kiv::platform
