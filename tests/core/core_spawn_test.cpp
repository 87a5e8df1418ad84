#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "common/os_error.h"
#include "common/text.h"
#include "core/controller_client.h"
#include "core/core_log.h"
#include "core_fixture.h"
#include "fakes/core/fill_pattern.h"
#include "support/core_end_table.h"

namespace kiv {
namespace {

using nlohmann::json;
using testing::CoreFixture;

class CoreSpawn : public CoreFixture {};

TEST_F(CoreSpawn, ChecksThenRunsWithTheArgumentList) {
  auto core = spawn();
  ASSERT_TRUE(core) << core.error();
  auto client = ControllerClient::create(kReadinessLimit);
  ASSERT_TRUE(client);
  EXPECT_TRUE(fakes::eventually([&] { return controller_ready(*client, port_, secret_); }));
  std::vector<std::vector<std::string>> expected = {{"check", "-c", config_.string()},
                                                    {"run", "-c", config_.string()}};
  EXPECT_EQ(fakes::fake_core_argv(runtime_), expected);
  EXPECT_FALSE(has_exited(*core));

  int pid = core->pid();
  core->end();
  EXPECT_TRUE(core->ended());
  EXPECT_TRUE(fakes::process_gone(pid));
  EXPECT_FALSE(std::filesystem::exists(config_));
}

// Only a command launched as the core may go through the core helper, which
// gives the shipped core its network right: the check and the run both ask.
TEST_F(CoreSpawn, CheckAndRunAreLaunchedAsTheCore) {
  class RecordingLauncher final : public platform::ProcessLauncher {
   public:
    Result<std::unique_ptr<platform::ChildProcess>> spawn(
        const platform::ProcessCommand& command) override {
      launches.push_back(command.launch);
      return testing::shared_launcher().spawn(command);
    }
    Result<std::unique_ptr<platform::ProcessContainer>> create_container() override {
      return testing::shared_launcher().create_container();
    }
    std::vector<platform::Launch> launches;
  } launcher;
  auto core = spawn_core(launcher, fakes::fake_core_path(), config_, check_deadline());
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(launcher.launches,
            (std::vector<platform::Launch>{platform::Launch::core, platform::Launch::core}));
}

TEST_F(CoreSpawn, FailedCheckAnswersItsTrimmedErrorOutput) {
  struct Case {
    json check;
    std::string text;
  };
  const Case cases[] = {
      {{{"exit", 1}, {"stderr", "  bad config\n"}}, "bad config"},
      {{{"exit", 1}}, ""},
      {{{"exit", 3}, {"stderr", "\x1b[31mFATAL\x1b[0m[0000] decode config: x\n"}},
       "FATAL[0000] decode config: x"},
  };
  for (const auto& c : cases) {
    auto core = spawn({{"check", c.check}});
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error(), c.text);
    // The real run never started.
    EXPECT_EQ(fakes::fake_core_argv(runtime_).back()[0], "check");
  }
}

// Kills `pid` and lets whatever it stopped above it go on (the kiv-core-*
// programs between it and this test), so that a test that found a wait can end.
void release_stopped_above(int pid) {
  std::vector<int> above;
  for (int at = testing::core_end::parent_of(pid); at > 1 && at != ::getpid();
       at = testing::core_end::parent_of(at))
    above.push_back(at);
  ::kill(pid, SIGKILL);
  for (int at : above)
    ::kill(at, SIGCONT);
}

// Entries of a folder under /proc/self: the program's open descriptors or
// its threads.
std::size_t own_entries(const char* folder) {
  return static_cast<std::size_t>(std::ranges::distance(std::filesystem::directory_iterator(folder),
                                                        std::filesystem::directory_iterator()));
}

// Not even a zombie is left.
bool reaped(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The shared launcher, noting the pid of every child it starts.
class PidRecordingLauncher final : public platform::ProcessLauncher {
 public:
  Result<std::unique_ptr<platform::ChildProcess>> spawn(
      const platform::ProcessCommand& command) override {
    auto child = testing::shared_launcher().spawn(command);
    if (child) {
      std::lock_guard lock(mutex_);
      pids_.push_back((*child)->pid());
    }
    return child;
  }
  Result<std::unique_ptr<platform::ProcessContainer>> create_container() override {
    return testing::shared_launcher().create_container();
  }
  std::vector<int> pids() const {
    std::lock_guard lock(mutex_);
    return pids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> pids_;
};

// Whether it keeps its output open or has closed it, or keeps stopping what
// stands between it and the client, a check still running at the deadline
// is ended there and leaves nothing behind.
TEST_F(CoreSpawn, CheckStillRunningAtItsDeadlineIsEndedAndTimesOut) {
  struct Case {
    const char* name;
    json check;
  };
  const Case cases[] = {
      {"output open", {{"never_exit", true}, {"stderr", "loading rule sets\n"}}},
      {"output closed", {{"never_exit", true}, {"close_stderr", true}}},
      {"stopping its supervisors", {{"never_exit", true}, {"stop_supervisors", true}}},
  };
  // Its thread is the program's from the start, as in the client.
  (void)testing::shared_launcher();
  for (const auto& c : cases) {
    behave({{"check", c.check}});
    std::filesystem::remove(runtime_ / "fake-core.check.pid");  // the last case's
    PidRecordingLauncher launcher;
    const std::size_t fds = own_entries("/proc/self/fd");
    const std::size_t threads = own_entries("/proc/self/task");
    auto spawning = std::async(std::launch::async, [&] {
      return spawn_core(launcher, fakes::fake_core_path(), config_,
                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
    });
    if (spawning.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Ending the check lets the start, and so the test, end.
      if (auto check = fakes::fake_core_check_pid(runtime_))
        release_stopped_above(*check);
      for (int pid : launcher.pids())
        ::kill(pid, SIGKILL);
      spawning.wait();
      FAIL() << c.name << ": the start waited for the check";
    }
    auto core = spawning.get();
    ASSERT_FALSE(core) << c.name;
    EXPECT_EQ(core.error(), kCoreStartTimeoutText) << c.name;
    ASSERT_EQ(launcher.pids().size(), 1u) << c.name << ": the real run started";
    EXPECT_TRUE(reaped(launcher.pids().front())) << c.name;
    // A check slowed so much that its deadline came before it wrote its
    // pid leaves nothing to look for here.
    if (auto check = fakes::fake_core_check_pid(runtime_)) {
      EXPECT_TRUE(fakes::process_gone(*check)) << c.name;
    }
    EXPECT_EQ(own_entries("/proc/self/fd"), fds) << c.name;
    // A joined thread leaves the list a moment after its join returned.
    EXPECT_TRUE(fakes::eventually([&] { return own_entries("/proc/self/task") == threads; }))
        << c.name;
  }
}

// Megabytes of output from a failing check: only their tail becomes the
// failure text, as with the running core.
TEST_F(CoreSpawn, FailedCheckKeepsOnlyTheTailOfItsOutput) {
  constexpr std::size_t kFiveMegabytes = 5 * 1024 * 1024;
  auto core = spawn({{"check", {{"exit", 1}, {"fill_bytes", kFiveMegabytes}}}});
  ASSERT_FALSE(core);
  ASSERT_LE(core.error().size(), LogTail::kCapacity);
  const std::string tail =
      fakes::fill_pattern(kFiveMegabytes).substr(kFiveMegabytes - LogTail::kCapacity);
  EXPECT_EQ(core.error(), trim_whitespace(tail));
}

TEST_F(CoreSpawn, AnExecutableThatCannotRunAnswersTheSystemText) {
  std::filesystem::path not_executable = data_dir_ / "sing-box";
  std::ofstream(not_executable) << "not a program";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::filesystem::path core;
    int error;
  };
  const Case cases[] = {{data_dir_ / "missing", ENOENT}, {not_executable, EACCES}};
  for (const auto& c : cases) {
    auto core = spawn_core(testing::shared_launcher(), c.core, config_, check_deadline());
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error(), os_error_text(c.error));
  }
}

TEST_F(CoreSpawn, KeepsTheLast16384BytesOfErrorOutput) {
  auto core = spawn({{"run", {{"fill_bytes", 20000}, {"exit_code", 1}}}});
  ASSERT_TRUE(core) << core.error();
  ASSERT_TRUE(fakes::eventually([&] { return has_exited(*core); }));
  EXPECT_EQ(collect_core_log(*core), fakes::fill_pattern(20000).substr(20000 - 16384));
}

TEST_F(CoreSpawn, TailStartingInsideACharacterDecodesAsReplacement) {
  // Three bytes of U+4E2D, then 16,383 more: the first two bytes fall off.
  auto core =
      spawn({{"run", {{"stderr", "\xe4\xb8\xad"}, {"fill_bytes", 16383}, {"exit_code", 1}}}});
  ASSERT_TRUE(core) << core.error();
  ASSERT_TRUE(fakes::eventually([&] { return has_exited(*core); }));
  EXPECT_EQ(collect_core_log(*core), "\uFFFD" + fakes::fill_pattern(16383));
}

// What the core started, in its group ("grandchild") or in a session of
// its own ("stray"), holding the error output.
std::optional<int> left_by_the_core(const std::filesystem::path& runtime, const std::string& knob) {
  return knob == "stray" ? fakes::fake_core_stray_pid(runtime, "run")
                         : fakes::fake_core_grandchild_pid(runtime);
}

// True when `step` ends within a generous limit; otherwise `unblock` lets it
// end, so that the test can.
bool ends_in_time(const std::function<void()>& step, const std::function<void()>& unblock) {
  auto running = std::async(std::launch::async, step);
  if (running.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
    return true;
  unblock();
  running.wait();
  return false;
}

// Whether what the core started stayed in its group or left it, ending the
// core ends it too, and the end does not wait on it.
TEST_F(CoreSpawn, EndStopsTheCoreAndWhatItStarted) {
  for (const std::string knob : {"grandchild", "stray"}) {
    SCOPED_TRACE(knob);
    write_config(port_, secret_);
    auto core = spawn({{"run", {{knob, true}, {"never_ready", true}}}});
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE(fakes::eventually([&] { return left_by_the_core(runtime_, knob).has_value(); }));
    const int left = *left_by_the_core(runtime_, knob);
    int pid = core->pid();

    EXPECT_TRUE(ends_in_time([&] { core->end(); }, [&] { ::kill(left, SIGKILL); }));
    EXPECT_TRUE(fakes::process_gone(pid));
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(left); }));
    EXPECT_FALSE(std::filesystem::exists(config_));
  }
}

TEST_F(CoreSpawn, LogOfAnExitedCoreIsCollectedWhileItsChildHoldsThePipe) {
  for (const std::string knob : {"grandchild", "stray"}) {
    SCOPED_TRACE(knob);
    write_config(port_, secret_);
    auto core = spawn({{"run",
                        {{knob, true},
                         {"exit_after_ms", 50},
                         {"exit_code", 1},
                         {"exit_stderr", "fatal error: x\n"}}}});
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE(fakes::eventually([&] { return has_exited(*core); }));
    const int left = *left_by_the_core(runtime_, knob);

    std::string log;
    EXPECT_TRUE(
        ends_in_time([&] { log = collect_core_log(*core); }, [&] { ::kill(left, SIGKILL); }));
    EXPECT_EQ(log, "fatal error: x\n");
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(left); }));
    // Ending an exited core still removes its configuration.
    core->end();
    EXPECT_FALSE(std::filesystem::exists(config_));
  }
}

// A check that leaves a process holding its output passes once it exits,
// and what it left is ended.
TEST_F(CoreSpawn, ACheckLeavingAProcessBehindPassesAndTheProcessEnds) {
  auto core = spawn({{"check", {{"stray", true}}}});
  ASSERT_TRUE(core) << core.error();
  const auto stray = fakes::fake_core_stray_pid(runtime_, "check");
  ASSERT_TRUE(stray);
  EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*stray); }));
  core->end();
}

// A core that stops what stands between it and the client, again and again,
// and does not end when asked, holds up no stop: once the supervisor's time
// is up it is killed with everything under it, what the core left included.
TEST_F(CoreSpawn, ACoreStoppingItsSupervisorsHoldsUpNoStop) {
  auto core = spawn({{"run",
                      {{"never_ready", true},
                       {"stop_supervisors", true},
                       {"on_sigterm", "ignore"},
                       {"stray", true}}}});
  ASSERT_TRUE(core) << core.error();
  ASSERT_TRUE(fakes::eventually([&] { return fakes::fake_core_pid(runtime_).has_value(); }));
  const int pid = *fakes::fake_core_pid(runtime_);
  const int stray = *fakes::fake_core_stray_pid(runtime_, "run");
  const int supervisors[] = {core->pid(), testing::core_end::parent_of(pid)};

  EXPECT_TRUE(ends_in_time([&] { core->end(); }, [&] { release_stopped_above(pid); }));
  for (int left : {pid, stray, supervisors[0], supervisors[1]})
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(left); })) << left;
  ::kill(stray, SIGKILL);  // in case it did not end
}

TEST_F(CoreSpawn, LookingAtTheExitDoesNotReap) {
  auto core = spawn({{"run", {{"never_ready", true}}}});
  ASSERT_TRUE(core) << core.error();
  auto running = core->exit_code_if_exited();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());

  // The core itself, not its supervisor, whose code tells the core's.
  ASSERT_TRUE(fakes::eventually([&] { return fakes::fake_core_pid(runtime_).has_value(); }));
  ::kill(*fakes::fake_core_pid(runtime_), SIGKILL);
  ASSERT_TRUE(fakes::eventually([&] { return has_exited(*core); }));
  for (int i = 0; i < 2; ++i) {
    auto state = core->exit_code_if_exited();
    ASSERT_TRUE(state && state->has_value());
    EXPECT_EQ(core_exit_text(**state), "exit code: 137");
  }
  // Still a zombie of ours: its pid is not free for reuse yet.
  EXPECT_TRUE(fakes::process_gone(core->pid()));
  EXPECT_EQ(::kill(core->pid(), 0), 0);
}

TEST_F(CoreSpawn, MovingHandsOverTheCoreWithoutEndingIt) {
  auto spawned = spawn({{"run", {{"never_ready", true}}}});
  ASSERT_TRUE(spawned) << spawned.error();
  CoreProcess first = std::move(*spawned);
  int pid = first.pid();
  CoreProcess second = std::move(first);
  EXPECT_TRUE(first.ended());
  EXPECT_FALSE(has_exited(second));
  EXPECT_TRUE(std::filesystem::exists(config_));

  second = std::move(first);  // the moved-from record owns nothing
  EXPECT_TRUE(fakes::process_gone(pid));
  EXPECT_FALSE(std::filesystem::exists(config_));
}

// Container steps that fail, over the real launcher.
struct Faults {
  std::string create, limit, assign, terminate;
  // Once the core is contained, no thread can start: its reader's neither.
  bool no_threads = false;
};

// While it lives, every new thread fails: no stack that large can be had.
class NoNewThreads {
 public:
  NoNewThreads() {
    ::pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

struct ChildLog {
  bool terminated = false;
  bool waited = false;
  int pid = -1;
};

class WatchedChild final : public platform::ChildProcess {
 public:
  WatchedChild(std::unique_ptr<platform::ChildProcess> real, std::string terminate_error,
               ChildLog& log)
      : real_(std::move(real)), terminate_error_(std::move(terminate_error)), log_(log) {
    log_.pid = real_->pid();
  }
  ~WatchedChild() override {
    (void)real_->terminate();
    (void)real_->wait();
  }
  int pid() const override { return real_->pid(); }
  std::unique_ptr<platform::PipeReader> take_stderr() override { return real_->take_stderr(); }
  Result<std::optional<std::uint32_t>> exit_code_if_exited() override {
    return real_->exit_code_if_exited();
  }
  Result<std::uint32_t> wait() override {
    log_.waited = true;
    return real_->wait();
  }
  Result<std::optional<std::uint32_t>> wait_until(platform::Deadline deadline) override {
    return real_->wait_until(deadline);
  }
  Status terminate() override {
    if (!terminate_error_.empty())
      return fail(terminate_error_);
    log_.terminated = true;
    return real_->terminate();
  }

 private:
  std::unique_ptr<platform::ChildProcess> real_;
  std::string terminate_error_;
  ChildLog& log_;
};

class FaultyContainer final : public platform::ProcessContainer {
 public:
  FaultyContainer(const Faults& faults, bool& closed, std::optional<NoNewThreads>& threads)
      : faults_(faults), closed_(closed), threads_(threads) {}
  Status set_kill_on_close() override { return step(faults_.limit); }
  Status assign(platform::ChildProcess& child) override {
    if (Status s = step(faults_.assign); !s)
      return s;
    assigned_ = &child;
    if (faults_.no_threads)
      threads_.emplace();
    return {};
  }
  Status terminate_all() override { return assigned_ ? assigned_->terminate() : Status{}; }
  Status close() override {
    closed_ = true;
    return {};
  }

 private:
  static Status step(const std::string& error) {
    if (error.empty())
      return {};
    return fail(error);
  }
  Faults faults_;
  bool& closed_;
  std::optional<NoNewThreads>& threads_;
  platform::ChildProcess* assigned_ = nullptr;
};

class FaultyLauncher final : public platform::ProcessLauncher {
 public:
  explicit FaultyLauncher(Faults faults) : faults_(std::move(faults)) {}
  Result<std::unique_ptr<platform::ChildProcess>> spawn(
      const platform::ProcessCommand& command) override {
    auto child = testing::shared_launcher().spawn(command);
    if (!child || command.args.front() != "run")
      return child;
    return std::make_unique<WatchedChild>(std::move(*child), faults_.terminate, log);
  }
  Result<std::unique_ptr<platform::ProcessContainer>> create_container() override {
    if (!faults_.create.empty())
      return fail(faults_.create);
    return std::make_unique<FaultyContainer>(faults_, closed, threads);
  }
  ChildLog log;
  bool closed = false;
  std::optional<NoNewThreads> threads;

 private:
  Faults faults_;
};

TEST_F(CoreSpawn, ContainerFailureEndsTheUncontainedCore) {
  struct Case {
    Faults faults;
    std::string text;
    bool container_closed;
  };
  const Case cases[] = {
      {{"create failed", "", "", ""}, "create failed", false},
      {{"", "limit failed", "", ""}, "limit failed", true},
      {{"", "", "assign failed", ""}, "assign failed", true},
      {{"", "", "assign failed", "terminate failed"},
       "assign failed；清理未受管 VPN Core 失败：terminate failed",
       true},
      {{"", "", "", "", true},
       "无法读取 VPN Core 输出：Resource temporarily unavailable (os error 11)",
       true},
  };
  behave({{"run", {{"never_ready", true}}}});
  for (const auto& c : cases) {
    FaultyLauncher launcher(c.faults);
    auto core = spawn_core(launcher, fakes::fake_core_path(), config_, check_deadline());
    launcher.threads.reset();
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error(), c.text);
    EXPECT_EQ(launcher.closed, c.container_closed) << c.text;
    bool cleaned = c.faults.terminate.empty();
    EXPECT_EQ(launcher.log.terminated && launcher.log.waited, cleaned) << c.text;
    if (cleaned) {
      EXPECT_TRUE(fakes::process_gone(launcher.log.pid)) << c.text;
    }
  }
}

}  // namespace
}  // namespace kiv
