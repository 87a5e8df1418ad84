// The core helper in a temporary install laid out as the real one: the
// client beside the helper and the core's supervisor, the core in
// binaries/, the user's configuration in runtime/ of the application data
// directory. The test runs as root to build that install and drops to an
// unprivileged user with setpriv for everything it checks.
#include <signal.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/core/fake_core.h"
#include "platform/process.h"
#include "support/core_end_table.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;
// The group the helper is limited to; the user is put into it or not.
constexpr gid_t kHelperGroup = 61001;
const std::string kNetAdminOnly = "0000000000001000";
// What the helper gives the core, whatever the client's environment holds.
const std::string kSystemPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

std::shared_ptr<ProcessLauncher> launcher() {
  static std::shared_ptr<ProcessLauncher> shared = make_process_launcher();
  return shared;
}

struct Outcome {
  std::uint32_t code = 999;
  std::string output;  // the error output, where the stand-ins report
};

enum class As { kRoot, kUserInGroup, kUserNotInGroup };

// The user's programs run with `environment` added to the test's own.
ProcessCommand command_as(As who, const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment) {
  ProcessCommand command;
  if (who == As::kRoot) {
    command.program = argv.front();
    command.args.assign(argv.begin() + 1, argv.end());
    return command;
  }
  command.program = "/usr/bin/setpriv";
  command.args = {
      "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUserGroup),
      who == As::kUserInGroup ? "--groups=" + std::to_string(kHelperGroup) : "--clear-groups", "--",
      "/usr/bin/env"};
  command.args.insert(command.args.end(), environment.begin(), environment.end());
  command.args.insert(command.args.end(), argv.begin(), argv.end());
  return command;
}

Outcome run_as(As who, const std::vector<std::string>& argv,
               const std::vector<std::string>& environment) {
  ProcessCommand command = command_as(who, argv, environment);
  command.stderr_mode = StdioMode::kPipe;
  Outcome result;
  auto child = launcher()->spawn(command);
  EXPECT_TRUE(child) << child.error();
  if (!child)
    return result;
  auto pipe = (*child)->take_stderr();
  char buffer[4096];
  for (;;) {
    auto n = pipe->read(buffer);
    if (!n || *n == 0)
      break;
    result.output.append(buffer, *n);
  }
  auto code = (*child)->wait();
  EXPECT_TRUE(code) << code.error();
  result.code = code ? *code : 999;
  return result;
}

// "core CapEff" -> "0000000000001000", from the stand-in core's report.
std::map<std::string, std::string> reported_caps(const std::string& output) {
  std::map<std::string, std::string> caps;
  std::istringstream lines(output);
  std::string who, name, value;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    if (fields >> who >> name >> value && name.starts_with("Cap"))
      caps[who + " " + name] = value;
  }
  return caps;
}

// "env NAME=VALUE" lines of the stand-in core's report.
std::set<std::string> reported_environment(const std::string& output) {
  std::set<std::string> environment;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("env "))
      environment.insert(line.substr(4));
  }
  return environment;
}

std::string own_effective_caps() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("CapEff:"))
      return line.substr(line.find_first_not_of(" \t", 7));
  }
  return {};
}

class CoreHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to build the helper's install and to change users";
    char folder[] = "/tmp/kiv-core-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    fs::permissions(root_, fs::perms(0755));

    install(KIV_CLIENT_STANDIN, client(), 0755);
    install(KIV_CORE_SUPERVISOR_BINARY, root_ / "kiv-core-supervisor", 0755);
    fs::create_directory(root_ / "binaries");
    install(KIV_CORE_STANDIN, core(), 0755);
    install(KIV_CORE_HELPER_BINARY, helper(), 0750);
    // After the owner: changing the owner clears file capabilities.
    ASSERT_EQ(::chown(helper().c_str(), 0, kHelperGroup), 0);
    give_helper_its_capability();

    work_ = root_ / "work";
    make_users_folder(work_);
    make_data_dir();
  }

  // $XDG_DATA_HOME/<identifier>/runtime, as the client leaves it.
  void make_data_dir() {
    std::error_code ignored;
    fs::remove_all(data_home(), ignored);
    for (const fs::path& dir : {data_home(), data_dir(), data_dir() / "runtime"})
      make_users_folder(dir);
  }

  static void make_users_folder(const fs::path& dir) {
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), kUser, kUserGroup), 0);
    fs::permissions(dir, fs::perms(0700));
  }

  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty())
      fs::remove_all(root_, ignored);
  }

  static void install(const fs::path& from, const fs::path& to, int mode) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(mode));
  }

  void give_helper_its_capability() {
    cap_t caps = cap_from_text("cap_net_admin+p");
    ASSERT_NE(caps, nullptr);
    int set = cap_set_file(helper().c_str(), caps);
    cap_free(caps);
    ASSERT_EQ(set, 0) << "setting the file capability failed: " << std::strerror(errno);
  }

  fs::path client() const { return root_ / "kiv-hysteria2"; }
  fs::path core() const { return root_ / "binaries/sing-box"; }
  fs::path helper() const { return root_ / "kiv-core-helper"; }

  fs::path data_home() const { return work_ / "data"; }
  fs::path data_dir() const { return data_home() / KIV_APP_IDENTIFIER; }
  fs::path config_path() const { return data_dir() / "runtime" / "config.json"; }

  // The configuration as the client writes it, holding one instruction for
  // the stand-in core.
  std::string config(const std::string& instruction) const {
    std::ofstream(config_path()) << instruction << '\n';
    EXPECT_EQ(::chown(config_path().c_str(), kUser, kUserGroup), 0);
    fs::permissions(config_path(), fs::perms(0600));
    return config_path().string();
  }

  // The user's session: the client finds its data directory through these.
  std::vector<std::string> user_environment() const {
    return {"HOME=" + work_.string(), "XDG_DATA_HOME=" + data_home().string()};
  }
  Outcome run_as(As who, const std::vector<std::string>& argv) const {
    return platform::run_as(who, argv, user_environment());
  }
  ProcessCommand command_as(As who, const std::vector<std::string>& argv) const {
    return platform::command_as(who, argv, user_environment());
  }

  // The client starting the core, as the core start sequence does.
  std::vector<std::string> client_starts_core(const std::string& verb,
                                              const std::string& config_path) const {
    return {client().string(), core().string(), verb, "-c", config_path};
  }

  fs::path root_;
  fs::path work_;
};

// The launcher picks the helper for an unprivileged client and starts the
// core directly for root. Through the helper the core, and a program the
// core starts, hold CAP_NET_ADMIN and nothing else, for both command lines.
TEST_F(CoreHelper, CoreHoldsTheNetworkRightOnlyThroughTheHelper) {
  const std::string cfg = config("report");
  for (const std::string verb : {"check", "run"}) {
    SCOPED_TRACE(verb);
    Outcome through_helper = run_as(As::kUserInGroup, client_starts_core(verb, cfg));
    EXPECT_EQ(through_helper.code, 0u) << through_helper.output;
    EXPECT_NE(through_helper.output.find("args " + verb + " -c " + cfg + "\n"), std::string::npos)
        << through_helper.output;
    auto caps = reported_caps(through_helper.output);
    for (const char* who : {"core", "child"}) {
      for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(caps[std::string(who) + " " + set], kNetAdminOnly) << who << ' ' << set;
      }
    }
  }

  Outcome as_root = run_as(As::kRoot, client_starts_core("run", cfg));
  EXPECT_EQ(as_root.code, 0u) << as_root.output;
  EXPECT_EQ(reported_caps(as_root.output)["core CapEff"], own_effective_caps());
}

// The core keeps its right across exec, so a program it starts by name must
// not come from a folder the user put first in PATH: it gets the system's
// PATH and, of the client's variables, only those the helper lists.
TEST_F(CoreHelper, CoreGetsAFixedEnvironment) {
  const fs::path planted = work_ / "bin";
  const std::string cfg = config("report");
  std::vector<std::string> environment = user_environment();
  environment.insert(environment.end(), {"PATH=" + planted.string() + ":/usr/bin:/bin",
                                         "LD_LIBRARY_PATH=" + planted.string(),
                                         "SSL_CERT_FILE=" + planted.string() + "/ca.pem"});
  Outcome result = platform::run_as(As::kUserInGroup, client_starts_core("run", cfg), environment);
  ASSERT_EQ(result.code, 0u) << result.output;
  EXPECT_EQ(reported_environment(result.output),
            (std::set<std::string>{kSystemPath, "HOME=" + work_.string()}))
      << result.output;
}

// Only the configuration the client writes is run: runtime/config.json in
// the user's own data directory, a regular file reached without a link,
// that nobody else may read or change. The first row is that file.
TEST_F(CoreHelper, RunsOnlyTheUsersOwnConfiguration) {
  const fs::path runtime = data_dir() / "runtime";
  const fs::path elsewhere = work_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> change;
    fs::path given;  // the path the client passes; empty: the usual one
    bool accepted = false;
  };
  const Case cases[] = {
      {"the client's own file", [] {}, {}, true},
      {"a file outside the runtime folder",
       [&] { fs::rename(config_path(), data_dir() / "config.json"); }, data_dir() / "config.json"},
      {"a link to the user's file elsewhere",
       [&] {
         make_users_folder(elsewhere);
         fs::rename(config_path(), elsewhere / "config.json");
         fs::create_symlink(elsewhere / "config.json", config_path());
       },
       {}},
      {"a FIFO no one writes to",
       [&] {
         fs::remove(config_path());
         ASSERT_EQ(::mkfifo(config_path().c_str(), 0600), 0);
         ASSERT_EQ(::chown(config_path().c_str(), kUser, kUserGroup), 0);
       },
       {}},
      {"a file the group may read", [&] { fs::permissions(config_path(), fs::perms(0640)); }, {}},
      {"a file another user owns",
       [&] {
         ASSERT_EQ(::chown(config_path().c_str(), 0, 0), 0);
         fs::permissions(config_path(), fs::perms(0644));
       },
       {}},
      {"a runtime folder others may write", [&] { fs::permissions(runtime, fs::perms(0707)); }, {}},
      {"a runtime folder another user owns",
       [&] {
         ASSERT_EQ(::chown(runtime.c_str(), 0, 0), 0);
         fs::permissions(runtime, fs::perms(0755));
       },
       {}},
      {"a runtime folder that is a link",
       [&] {
         fs::rename(runtime, work_ / "runtime");
         fs::create_directory_symlink(work_ / "runtime", runtime);
       },
       {}},
      {"a data directory the group may write",
       [&] { fs::permissions(data_dir(), fs::perms(0770)); },
       {}},
      {"a data directory another user owns",
       [&] {
         ASSERT_EQ(::chown(data_dir().c_str(), 0, 0), 0);
         fs::permissions(data_dir(), fs::perms(0755));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(elsewhere, ignored);
    fs::remove_all(work_ / "runtime", ignored);
    make_data_dir();
    config("report");
    c.change();
    const fs::path given = c.given.empty() ? config_path() : c.given;
    auto running = std::async(std::launch::async, [&] {
      return run_as(As::kUserInGroup, client_starts_core("check", given.string()));
    });
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // A core blocked opening the FIFO: give it a writer so the test can end.
      std::ofstream(config_path()).close();
      FAIL() << "the start waited";
    }
    Outcome result = running.get();
    SCOPED_TRACE(result.output);
    if (c.accepted) {
      EXPECT_EQ(result.code, 0u);
      EXPECT_NE(result.output.find("args check -c " + config_path().string() + "\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(result.code, 1u);
      EXPECT_NE(result.output.find("kiv-core-helper: refused the configuration " + given.string()),
                std::string::npos);
      EXPECT_EQ(result.output.find("args"), std::string::npos);
    }
  }
}

TEST_F(CoreHelper, TunInterfaceOpensThroughTheHelperOnly) {
  struct stat device {};
  if (::stat("/dev/net/tun", &device) != 0 || !S_ISCHR(device.st_mode))
    GTEST_SKIP() << "this machine has no /dev/net/tun";
  // A node of the same device that the user may open, so that only the
  // capability decides, whatever mode the machine gives /dev/net/tun.
  fs::path node = root_ / "tun";
  if (::mknod(node.c_str(), S_IFCHR | 0666, device.st_rdev) != 0 ||
      ::chmod(node.c_str(), 0666) != 0) {
    if ((device.st_mode & 0006) != 0006)
      GTEST_SKIP() << "cannot make a TUN device node the test user may open";
    node = "/dev/net/tun";
  }
  const std::string cfg = config("tun " + node.string());

  Outcome through_helper = run_as(As::kUserInGroup, client_starts_core("run", cfg));
  EXPECT_NE(through_helper.output.find("tun ok\n"), std::string::npos) << through_helper.output;

  Outcome direct = run_as(As::kUserInGroup, {core().string(), "run", "-c", cfg});
  EXPECT_NE(direct.output.find("tun failed: Operation not permitted\n"), std::string::npos)
      << direct.output;
}

// The kernel drops the death signal when it runs a program with file
// capabilities; the helper sets it again, so the core still ends with the
// client.
TEST_F(CoreHelper, CoreEndsWhenTheClientIsKilled) {
  const std::string cfg = config("sleep");
  auto client_process =
      launcher()->spawn(command_as(As::kUserInGroup, client_starts_core("run", cfg)));
  ASSERT_TRUE(client_process) << client_process.error();
  const fs::path pid_file = cfg + ".pid";
  // The file may be there a moment before its number is.
  int core_pid = 0;
  ASSERT_TRUE(fakes::eventually([&] {
    std::ifstream(pid_file) >> core_pid;
    return core_pid > 0;
  })) << "the core never started";
  std::ifstream status("/proc/" + std::to_string(core_pid) + "/status");
  std::string line;
  while (std::getline(status, line) && !line.starts_with("CapEff:")) {
  }
  EXPECT_NE(line.find(kNetAdminOnly), std::string::npos) << "not started through the helper";

  ASSERT_EQ(::kill((*client_process)->pid(), SIGKILL), 0);
  EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(core_pid); }))
      << "the core outlived its client";
  (void)(*client_process)->wait();
  ::kill(core_pid, SIGKILL);  // in case it did not end
}

// A process the core left in a session of its own, holding its output, is
// ended with the core, however the core ends: the helper stays as the core's
// parent and ends what is left.
TEST_F(CoreHelper, WhatTheCoreLeavesEndsWithIt) {
  const std::string cfg = config("stray");
  for (const bool client_killed : {false, true}) {
    SCOPED_TRACE(client_killed ? "client killed" : "core killed");
    fs::remove(cfg + ".pid");
    fs::remove(cfg + ".stray.pid");
    auto client_process =
        launcher()->spawn(command_as(As::kUserInGroup, client_starts_core("run", cfg)));
    ASSERT_TRUE(client_process) << client_process.error();
    int core_pid = 0;
    int stray_pid = 0;
    ASSERT_TRUE(fakes::eventually([&] {
      std::ifstream(cfg + ".pid") >> core_pid;
      std::ifstream(cfg + ".stray.pid") >> stray_pid;
      return core_pid > 0 && stray_pid > 0;
    })) << "the core never started";

    ASSERT_EQ(::kill(client_killed ? (*client_process)->pid() : core_pid, SIGKILL), 0);
    auto code = (*client_process)->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128u + SIGKILL);
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(stray_pid); }))
        << "the stray outlived the core";
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(core_pid); }));
    ::kill(stray_pid, SIGKILL);  // in case it did not end
    ::kill(core_pid, SIGKILL);
  }
}

// Anything but the client's two command lines is refused before the core
// is started; the first row shows the accepted form for comparison.
TEST_F(CoreHelper, RefusesOtherCommandLines) {
  const std::string cfg = config("report");
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  const Case cases[] = {
      {{"run", "-c", cfg}, true},
      {{}, false},
      {{"run"}, false},
      {{"run", "-c"}, false},
      {{"run", "-c", ""}, false},
      {{"run", "-c", cfg, "--disable-color"}, false},
      {{"version"}, false},
      {{"run", "--config", cfg}, false},
      {{"-c", cfg, "run"}, false},
      {{"RUN", "-c", cfg}, false},
      {{"format", "-c", cfg}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {
        "/usr/bin/env", "KIV_CORE_PARENT_PID=" + std::to_string(::getpid()), helper().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome result = run_as(As::kUserInGroup, argv);
    SCOPED_TRACE(::testing::PrintToString(c.args) + "\n" + result.output);
    if (c.accepted) {
      EXPECT_EQ(result.code, 0u);
      EXPECT_NE(result.output.find("args run -c " + cfg), std::string::npos);
    } else {
      EXPECT_EQ(result.code, 2u);
      EXPECT_NE(result.output.find("usage: kiv-core-helper"), std::string::npos);
      EXPECT_EQ(result.output.find("args"), std::string::npos);
    }
  }
}

// A helper whose parent is not the client that started it (the client died
// before the death signal was set again, and someone else adopted it) ends
// at once instead of starting the core.
TEST_F(CoreHelper, EndsAtOnceWhenItsClientIsGone) {
  const std::string cfg = config("report");
  auto gone = launcher()->spawn(command_as(As::kRoot, {"/bin/true"}));
  ASSERT_TRUE(gone);
  const int gone_pid = (*gone)->pid();
  ASSERT_TRUE((*gone)->wait());
  const std::vector<std::string> variables = {
      "KIV_CORE_PARENT_PID=1", "KIV_CORE_PARENT_PID=" + std::to_string(gone_pid),
      "KIV_CORE_PARENT_PID=", "KIV_CORE_PARENT_PID=" + std::to_string(::getpid()) + "x"};
  for (const auto& variable : variables) {
    Outcome result =
        run_as(As::kUserInGroup, {"/usr/bin/env", variable, helper().string(), "run", "-c", cfg});
    SCOPED_TRACE(variable + "\n" + result.output);
    EXPECT_EQ(result.code, 1u);
    EXPECT_NE(result.output.find("the client that started it is gone"), std::string::npos);
    EXPECT_EQ(result.output.find("args"), std::string::npos);
  }
  Outcome unset = run_as(As::kUserInGroup, {"/usr/bin/env", "-u", "KIV_CORE_PARENT_PID",
                                            helper().string(), "run", "-c", cfg});
  EXPECT_EQ(unset.code, 1u) << unset.output;
  EXPECT_EQ(unset.output.find("args"), std::string::npos) << unset.output;
}

// What the client answers when the helper cannot give the core its right:
// the start failure with the system's text (the README quotes these).
TEST_F(CoreHelper, ClientAnswersWhyTheHelperCannotStartTheCore) {
  const std::string cfg = config("report");
  struct Case {
    const char* what;
    As who;
    std::function<void()> change;
    std::string answer;
  };
  const Case cases[] = {
      {"user not in the helper's group", As::kUserNotInGroup, [] {},
       "spawn failed: Permission denied (os error 13)"},
      {"helper without its file capability", As::kUserInGroup,
       [&] { ASSERT_EQ(cap_set_file(helper().c_str(), nullptr), 0); },
       "VPN Core 无法取得网络权限：Operation not permitted (os error 1)"},
      {"helper missing", As::kUserInGroup, [&] { fs::remove(helper()); },
       "spawn failed: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    c.change();
    Outcome result = run_as(c.who, client_starts_core("check", cfg));
    SCOPED_TRACE(std::string(c.what) + "\n" + result.output);
    EXPECT_NE(result.code, 0u);
    EXPECT_NE(result.output.find(c.answer + "\n"), std::string::npos);
    EXPECT_EQ(result.output.find("args"), std::string::npos);
  }
}

// The ways a core ends, on the shipped route: the helper is the supervisor
// the client started, the fake core the one beside the program.
class CoreHelperEnds : public CoreHelper, public ::testing::WithParamInterface<testing::CoreEnd> {};

TEST_P(CoreHelperEnds, TheCoreIsAskedFirstAndNothingOfItIsLeft) {
  install(fakes::fake_core_path(), core(), 0755);
  const fs::path holder = root_ / "kiv-core-client";
  install(KIV_CORE_CLIENT_STANDIN, holder, 0755);
  const std::uint16_t port = fakes::free_loopback_port();
  const testing::CoreRouteUnderTest route{
      .fresh_runtime =
          [&] {
            make_data_dir();
            config(fakes::fake_core_config(port, "0123456789abcdef0123456789abcdef"));
            return config_path().parent_path();
          },
      .start_client =
          [&](const fs::path& config) {
            return launcher()->spawn(
                command_as(As::kUserInGroup, {holder.string(), core().string(), config.string()}));
          },
  };
  testing::check_core_end(route, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CoreHelperEnds, ::testing::ValuesIn(testing::kEveryCoreEnd),
                         testing::core_end_name);

}  // namespace
}  // namespace kiv::platform
