/*
 * Starts the core through start_core against a fake core and checks what a start returns, writes,
 * announces and leaves behind. A test sets the fake core's behaviour in the runtime folder, calls
 * start, and then looks at the launch or its error text, the "runtime-updated" events and the
 * files on disk. The shells of one test share a single data directory, so loops over cases empty
 * it or clear the recorded events before the next start. The digests passed in are taken from the
 * undamaged resource tree, which is how a changed copy of it is noticed.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/controller_client.h"
#include "core/core_start.h"
#include "core/core_start_fixture.h"
#include "core/file_helpers.h"

namespace kiv {
namespace {

using nlohmann::json;
using testing::CoreStartFixture;
using testing::read_file;
using testing::set_up_handle;
using testing::write_file;

// An empty text passes too, so the caller checks the length separately.
bool is_lowercase_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The result of stat is not looked at: info starts zeroed, so a path that cannot be read gives 0,
// which matches none of the expected modes. The mask drops the file type and leaves the permission
// bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// The real core, but the system reports nothing about its run (reaped
// elsewhere).
class UnreadableRun final : public platform::ChildProcess {
 public:
  explicit UnreadableRun(std::unique_ptr<platform::ChildProcess> real) : real_(std::move(real)) {}
  int pid() const override { return real_->pid(); }
  std::unique_ptr<platform::PipeReader> take_stderr() override { return real_->take_stderr(); }
  // The one call that fails. The others go to the real child, so the start can still terminate and
  // reap it after this answer, and no core is left running.
  Result<std::optional<std::uint32_t>> exit_code_if_exited() override {
    return fail(std::string("No child processes (os error 10)"));
  }
  Result<std::uint32_t> wait() override { return real_->wait(); }
  Result<std::optional<std::uint32_t>> wait_until(platform::Deadline deadline) override {
    return real_->wait_until(deadline);
  }
  Status terminate() override { return real_->terminate(); }

 private:
  std::unique_ptr<platform::ChildProcess> real_;
};

// Wraps just the child whose first argument is "run". The configuration check is spawned through
// the same launcher and stays readable, so a start gets past it and meets the error while it waits
// for the core.
class UnreadableRunLauncher final : public platform::ProcessLauncher {
 public:
  explicit UnreadableRunLauncher(std::shared_ptr<platform::ProcessLauncher> real)
      : real_(std::move(real)) {}
  Result<std::unique_ptr<platform::ChildProcess>> spawn(
      const platform::ProcessCommand& command) override {
    auto child = real_->spawn(command);
    // A failed spawn is handed on as it is, before the child is touched. front() needs a command
    // with at least one argument.
    if (!child || command.args.front() != "run")
      return child;
    return std::make_unique<UnreadableRun>(std::move(*child));
  }
  Result<std::unique_ptr<platform::ProcessContainer>> create_container() override {
    return real_->create_container();
  }

 private:
  std::shared_ptr<platform::ProcessLauncher> real_;
};

class CoreStart : public CoreStartFixture {
 protected:
  // The base constructor has already prepared the ordinary shell. This one gets its own state, and
  // a launcher that wraps the program's shared one, so its children belong to the same launcher as
  // the others.
  CoreStart() {
    (void)set_up_handle(unreadable_app);
    unreadable_shell->platform().manage<platform::ProcessLauncher>(
        std::make_shared<UnreadableRunLauncher>(launcher()));
  }

  // Payloads are JSON text, so the status routing arrives with its quotes, as "\"routing\"". The
  // order of sending is kept and duplicates stay visible, which lets a test demand exactly one
  // event.
  std::vector<std::string> routing_events(fake::FakeShell& from) {
    std::vector<std::string> payloads;
    for (const auto& event : from.events_named("runtime-updated"))
      payloads.push_back(event.payload);
    return payloads;
  }
  std::vector<std::string> routing_events() { return routing_events(*shell); }

  // The same data and resources, with a launcher whose run cannot be watched.
  std::shared_ptr<fake::FakeShell> unreadable_shell = fake::FakeShell::create(
      {.data_dir = dir.path() / "data", .resource_dir = fakes::fake_core_resource_dir()});
  // Declared after unreadable_shell because members are initialised in that order and the handle
  // comes from the shell.
  shell::AppHandle unreadable_app = unreadable_shell->handle();
};

TEST_F(CoreStart, EachModeReachesAnAnsweringController) {
  for (const char* mode : {"rule", "global", "strict"}) {
    // One shell serves the three modes; without this the second mode would find two events.
    shell->clear_events();
    auto launch = start(mode);
    ASSERT_TRUE(launch) << mode << ": " << launch.error();
    // 48 hexadecimal digits stand for 24 bytes.
    EXPECT_EQ(launch->controller_secret.size(), 48u) << mode;
    EXPECT_TRUE(is_lowercase_hex(launch->controller_secret)) << mode;

    auto client = ControllerClient::create(kReadinessLimit);
    ASSERT_TRUE(client);
    EXPECT_TRUE(controller_ready(*client, launch->controller_port, launch->controller_secret))
        << mode;
    // Shows that the success above depended on the secret: a controller that answered anyone would
    // pass the first check and fail here.
    EXPECT_FALSE(controller_ready(*client, launch->controller_port, "another secret")) << mode;

    EXPECT_EQ(routing_events(), std::vector<std::string>{"\"routing\""}) << mode;
    with_state([&](Runtime& r) { EXPECT_EQ(r.status, "routing") << mode; });
    // The modes are compared exactly, so a bit more or less for the owner, the group or others
    // fails. The check has to come before end(), which removes the configuration.
    EXPECT_EQ(mode_of(config_path()), 0600u) << mode;
    EXPECT_EQ(mode_of(runtime_dir()), 0700u) << mode;

    launch->process.end();
    EXPECT_FALSE(std::filesystem::exists(config_path())) << mode;
  }
}

// The message is built from what the core left. A line on stderr follows the colon, silence gives
// the exit code in brackets, and a refused check gives its own text with the blanks trimmed: "
// decode config: bad\n" becomes "decode config: bad". The error log holds the exit code line and
// then stderr unshortened, and is written only in the two cases where the core's exit was seen.
TEST_F(CoreStart, CoreFailingDuringStartIsDescribedAndLeavesNothing) {
  struct Case {
    const char* name;
    json behaviour;
    const char* message;
    const char* error_log;  // nullptr: none written
    // Picks the shell whose launcher hides the run. Together with never_ready the core neither
    // answers nor appears to exit, so the start ends on the failed state query and not on an exit
    // code.
    bool state_unreadable = false;
  };
  const std::vector<Case> cases = {
      {"exits after a line",
       {{"run", {{"exit_code", 1}, {"stderr", "fatal: bind failed\n"}}}},
       "VPN Core 启动失败：fatal: bind failed",
       "exit code: 1\nfatal: bind failed\n"},
      {"exits silently",
       {{"run", {{"exit_code", 3}}}},
       "VPN Core 启动失败（exit code: 3）",
       "exit code: 3\n"},
      {"refuses the configuration",
       {{"check", {{"exit", 1}, {"stderr", "  decode config: bad\n"}}}},
       "decode config: bad",
       nullptr},
      // The system's text, as it answered.
      {"runs where its state cannot be read",
       {{"run", {{"never_ready", true}}}},
       "No child processes (os error 10)",
       nullptr,
       true},
  };
  for (const auto& c : cases) {
    // Clears the error log of the case before, which would otherwise satisfy or spoil the checks
    // below. It has to precede behave, which makes the folder again and puts the behaviour file in
    // it.
    std::filesystem::remove_all(runtime_dir());
    behave(c.behaviour);
    fake::FakeShell& used = c.state_unreadable ? *unreadable_shell : *shell;
    used.clear_events();
    auto launch = start_core(c.state_unreadable ? unreadable_app : app, testing::loopback_session(),
                             "rule", data_dir(), digests);
    ASSERT_FALSE(launch) << c.name;
    EXPECT_EQ(launch.error(), c.message) << c.name;
    // The configuration holds the tunnel password: gone after any failure.
    EXPECT_FALSE(std::filesystem::exists(config_path())) << c.name;
    // The event is sent even when the check refuses the configuration, and the failure itself adds
    // no second one.
    EXPECT_EQ(routing_events(used), std::vector<std::string>{"\"routing\""}) << c.name;
    const auto error_log = runtime_dir() / "core-last-error.log";
    if (c.error_log) {
      EXPECT_EQ(read_file(error_log), c.error_log) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(error_log)) << c.name;
    }
  }
}

// A FIFO where the error log goes: the failing start still answers, and
// what stands there is left as it is.
TEST_F(CoreStart, AFifoInPlaceOfTheErrorLogDoesNotHoldTheStart) {
  // Comes before mkfifo because it creates the folder the FIFO is placed in.
  behave({{"run", {{"exit_code", 1}, {"stderr", "fatal: bind failed\n"}}}});
  const auto error_log = runtime_dir() / "core-last-error.log";
  ASSERT_EQ(::mkfifo(error_log.c_str(), 0600), 0);
  // Runs on another thread so that a start stuck on the FIFO shows as a timeout here and does not
  // hang the whole test program.
  auto starting = std::async(std::launch::async, [&] { return start("rule"); });
  // Opening a FIFO for writing blocks until a reader exists. The limit is far above what a failing
  // start needs, so a slow machine is not taken for a blocked one.
  if (starting.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // A reader lets the blocked open return, so the test can end.
    const int reader = ::open(error_log.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader stays open until the start has returned; closed earlier, it could be gone before
    // the writer's open completes. The future's destructor would wait for the thread as well, so
    // leaving without a reader would hang.
    starting.wait();
    ::close(reader);
    FAIL() << "the start waited";
  }
  auto launch = starting.get();
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), "VPN Core 启动失败：fatal: bind failed");
  // symlink_status looks at the entry itself, so a link or a regular file put in its place would
  // not pass.
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(error_log)));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

// The one slow test: the whole readiness deadline runs out.
TEST_F(CoreStart, CoreThatNeverAnswersTimesOut) {
  behave({{"run", {{"never_ready", true}}}});
  // The steady clock is not moved by changes of the system time, so the comparison with the
  // deadline holds.
  const auto began = std::chrono::steady_clock::now();
  auto launch = start("global");
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), "VPN Core 启动超时，请重试");
  EXPECT_GE(waited, kCoreReadyDeadline);
  // The fake core leaves its process id in the runtime folder. Reading it shows that a core did
  // run, and the next check that the start ended it when giving up.
  const auto pid = fakes::fake_core_pid(runtime_dir());
  ASSERT_TRUE(pid);
  EXPECT_TRUE(fakes::process_gone(*pid));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

// The check has a limit of its own: a slow one still leaves the core its
// whole readiness time, counted from the core's start.
TEST_F(CoreStart, ASlowCheckLeavesTheCoreItsWholeReadinessTime) {
  // The check sleeps 7.5 s and the core is ready 1.5 s after its start, 9 s together. One deadline
  // spanning both would run out; counted from the core's start, only the 1.5 s matter.
  behave({{"check", {{"sleep_ms", 7500}}}, {"run", {{"ready_delay_ms", 1500}}}});
  auto launch = start("global");
  ASSERT_TRUE(launch) << launch.error();
  // Adds up how long the fake core's own runs took, as it recorded them.
  std::chrono::nanoseconds took{};
  for (const auto& timing : fakes::fake_core_timings(runtime_dir()))
    took += timing.took;
  // Guards the test itself: with a deadline longer than both steps together, the start would
  // succeed under either way of counting and prove nothing.
  EXPECT_GT(took, kCoreReadyDeadline) << "the check and the core together took less";
  launch->process.end();
}

TEST_F(CoreStart, RuntimeFolderThatCannotBeMadeGivesTheSystemText) {
  // A regular file takes the folder's name, so making the folder fails with EEXIST, number 17 on
  // Linux.
  write_file(runtime_dir(), "a file where the folder belongs");
  auto launch = start("global");
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), "File exists (os error 17)");
  // No "routing" is announced when the folder cannot be made, so the page is not told of a start
  // that never got going.
  EXPECT_TRUE(shell->events().empty());
}

// Neither the folder nor the configuration is written through a link: the
// file would carry the tunnel password to wherever the link points. A link
// to the folder is refused; one in place of the file is replaced by it.
TEST_F(CoreStart, LinksInPlaceOfTheRuntimeFilesAreNotWrittenThrough) {
  // Lies outside data_dir(), so emptying that between the cases leaves it and its file alone.
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  write_file(elsewhere / "config.json", "theirs");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool refused;
  };
  const Case cases[] = {
      {"runtime is a link to a folder",
       [&] {
         // The loop has just removed the data directory, and a link needs its parent to exist.
         std::filesystem::create_directories(data_dir());
         std::filesystem::create_directory_symlink(elsewhere, runtime_dir());
       },
       true},
      {"config.json is a link to a file",
       [&] {
         std::filesystem::create_directories(runtime_dir());
         std::filesystem::create_symlink(elsewhere / "config.json", config_path());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and does not follow it, so the folder behind the first
    // case's link survives for the second.
    std::filesystem::remove_all(data_dir());
    c.arrange();
    auto launch = start("global");
    if (c.refused) {
      ASSERT_FALSE(launch);
      // The text of ELOOP, which Linux gives when a link is met where none may be followed.
      EXPECT_EQ(launch.error(), "Too many levels of symbolic links (os error 40)");
    } else {
      ASSERT_TRUE(launch) << launch.error();
      // Checked while the core runs, since end() removes the file. The status is that of the entry
      // itself: through a link, the target would also count as a regular file.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(config_path())));
      launch->process.end();
    }
    EXPECT_EQ(read_file(elsewhere / "config.json"), "theirs");
    // Still one entry: nothing was created next to the old file either, such as a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
  }
}

// A write cut short (by the file size limit here, as by a full disk) leaves
// neither part of the new configuration nor an older one, and the start
// answers the system's text.
TEST_F(CoreStart, AConfigurationWriteCutShortLeavesNothingOfIt) {
  std::filesystem::create_directories(runtime_dir());
  // Longer-lived content than the failed write: if the start merely gave up, this text would
  // remain and the count below would be 1.
  write_file(config_path(), "an older configuration with its secrets");
  struct sigaction ignore {};
  struct sigaction before {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is the
  // error the start has to report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
  // not raise it again afterwards. 64 bytes are fewer than the configuration needs, so the write
  // fails partway.
  const rlimit small{.rlim_cur = 64, .rlim_max = unlimited.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto launch = start("global");
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  ::sigaction(SIGXFSZ, &before, nullptr);

  // The assertions wait until the limit and the signal handling are restored: a failing ASSERT
  // returns at once and would leave both in force for the tests that follow.
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), "File too large (os error 27)");
  // The iterator throws if the folder is missing, so this also shows that the folder itself stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime_dir()), {}), 0)
      << "something of the configuration is left";
  EXPECT_TRUE(shell->events().empty());
}

// A copy of the shipped tree with one changed byte in `damaged`; the core
// itself is linked, so an undamaged tree still runs.
class DamagedFiles : public CoreStart {
 protected:
  // The tree is named after the damaged file, "rules/geosite-cn.srs" giving
  // "shipped-geosite-cn.srs", so one test can build several side by side. drop_geoip leaves that
  // rule set out and is meant for damage elsewhere, since a damaged file has to be there to be
  // changed.
  shell::AppHandle app_with_damaged(const std::string& damaged, bool drop_geoip = false) {
    const auto tree = dir.path() / ("shipped-" + damaged.substr(damaged.rfind('/') + 1));
    std::filesystem::create_directories(tree / "rules");
    std::filesystem::create_directory_symlink(resources / "binaries", tree / "binaries");
    for (const char* rule_set : {"rules/geosite-cn.srs", "rules/geoip-cn.srs"}) {
      if (drop_geoip && std::string(rule_set) == "rules/geoip-cn.srs")
        continue;
      std::filesystem::copy_file(resources / rule_set, tree / rule_set);
    }
    if (damaged != std::string(platform::kCoreBinaryPath)) {
      // Flipping one bit keeps the length, so only the digest can tell the file from the real one.
      auto bytes = read_file(tree / damaged);
      bytes[0] ^= 1;
      write_file(tree / damaged, bytes);
    } else {
      // The link goes first: written through it, the changed core would land in the resources the
      // other tests use. remove takes away the link and not its target.
      std::filesystem::remove(tree / "binaries");
      auto bytes = read_file(resources / damaged);
      bytes[bytes.size() / 2] ^= 1;
      write_file(tree / damaged, bytes);
    }
    // Uses the fixture's data directory, so runtime_dir() and config_path() also describe what a
    // start through this shell wrote.
    auto damaged_shell = fake::FakeShell::create({.data_dir = data_dir(), .resource_dir = tree});
    damaged_shell->platform().manage(launcher());
    damaged_shells.push_back(damaged_shell);
    auto handle = damaged_shell->handle();
    (void)set_up_handle(handle);
    return handle;
  }

  // Keeps the shells for the length of the test, beyond the call that made them, and gives access
  // to the events of the latest one through back().
  std::vector<std::shared_ptr<fake::FakeShell>> damaged_shells;
};

TEST_F(DamagedFiles, ChangedCoreIsRefusedBeforeAnythingIsWritten) {
  auto damaged = app_with_damaged(std::string(platform::kCoreBinaryPath));
  for (const char* mode : {"rule", "global", "strict"}) {
    // digests still describes the undamaged files, so the mismatch comes from the tree alone. The
    // core is checked in each of the three modes, unlike the rule sets.
    auto launch = start_core(damaged, testing::loopback_session(), mode, data_dir(), digests);
    ASSERT_FALSE(launch) << mode;
    EXPECT_EQ(launch.error(), "VPN Core 损坏，请重新安装客户端") << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(runtime_dir()));
  EXPECT_TRUE(damaged_shells.back()->events().empty());
}

TEST_F(DamagedFiles, RuleSetsCountOnlyInRuleMode) {
  // geoip is missing: refusing on geosite shows it was never read.
  auto damaged = app_with_damaged("rules/geosite-cn.srs", /*drop_geoip=*/true);
  auto refused = start_core(damaged, testing::loopback_session(), "rule", data_dir(), digests);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "规则集损坏，请重新安装客户端");
  EXPECT_FALSE(std::filesystem::exists(runtime_dir()));

  // Here geosite is intact, so the refusal can only come from the second rule set. Without this
  // case a start that checked geosite alone would pass.
  auto damaged_geoip = app_with_damaged("rules/geoip-cn.srs");
  refused = start_core(damaged_geoip, testing::loopback_session(), "rule", data_dir(), digests);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "规则集损坏，请重新安装客户端");

  // The first tree again, with geosite changed and geoip absent: these modes start regardless.
  for (const char* mode : {"global", "strict"}) {
    auto launch = start_core(damaged, testing::loopback_session(), mode, data_dir(), digests);
    EXPECT_TRUE(launch) << mode << ": " << launch.error();
  }
}

}  // namespace
}  // namespace kiv
