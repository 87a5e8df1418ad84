#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/core/fake_core.h"
#include "platform/linux/pipe_reader.h"
#include "platform/linux/process_table.h"
#include "platform/process.h"

namespace kiv::platform {
namespace {

std::shared_ptr<ProcessLauncher> launcher() {
  static std::shared_ptr<ProcessLauncher> shared =
      make_process_launcher(CoreRoute::through_helper, fakes::core_supervisor_path());
  return shared;
}

ProcessCommand shell_command(const std::string& script) {
  ProcessCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  return command;
}

std::uint32_t run_to_end(const ProcessCommand& command) {
  auto child = launcher()->spawn(command);
  EXPECT_TRUE(child) << child.error();
  if (!child)
    return 999;
  auto code = (*child)->wait();
  EXPECT_TRUE(code) << code.error();
  return code ? *code : 999;
}

// A core's supervisor stands between: its exit tells the core's.
TEST(ProcessLauncher, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    std::uint32_t code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + SIGKILL}};
  for (Launch launch : {Launch::plain, Launch::core}) {
    for (const auto& c : cases) {
      ProcessCommand command = shell_command(c.script);
      command.launch = launch;
      EXPECT_EQ(run_to_end(command), c.code) << c.script;
    }
  }
}

// "STRAY CORE\n" on the pipe: the pid of the process left behind and of
// the shell. Empty when the line did not come.
std::vector<int> pids_on(PipeReader& pipe) {
  std::string line;
  char c = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    auto n = pipe.read_until(std::span(&c, 1), deadline);
    if (!n || !*n || **n == 0)
      return {};
    line += c;
  }
  int stray = 0, shell = 0;
  std::istringstream(line) >> stray >> shell;
  return {stray, shell};
}

// True once the pipe ends (within a generous limit).
bool output_ends(PipeReader& pipe) {
  char buffer[256];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto n = pipe.read_until(buffer, deadline);
    if (!n || !*n)
      return false;
    if (**n == 0)
      return true;
  }
}

// Ignoring SIGTERM, the core keeps stopping its parent (and the parent's
// parent): the supervisor is stuck while it ends the core.
constexpr const char* kIgnoresSigterm = "trap '' TERM; ";
constexpr const char* kStopsItsParent = "while :; do kill -STOP $PPID; sleep 0.01; done";
constexpr const char* kStopsBothAbove =
    "up=$(cut -d' ' -f4 /proc/$PPID/stat); while :; do kill -STOP $PPID $up; sleep 0.01; done";

// A process left behind in a session of its own, holding the error output.
// Its output ends soon after the child does, whoever ends it; as a core the
// process left goes with it, for a plain program it is not ours to end. A
// supervisor stuck while it ends a core, then killed by its other half or
// by the client, ends as the killed core it was asked to end.
TEST(ProcessLauncher, WhatACoreLeavesEndsWithIt) {
  struct Case {
    const char* name;
    Launch launch;
    const char* then;  // the shell's part after leaving the process
    enum { kItself, kTerminated, kKilled } ends;
    std::uint32_t code;
    std::chrono::milliseconds grace{0};
    const char* first = "";  // before it
  };
  const Case cases[] = {
      {"core exiting", Launch::core, "exit 3", Case::kItself, 3},
      {"core terminated", Launch::core, "sleep 100000", Case::kTerminated, 128 + SIGKILL},
      {"core killed from outside", Launch::core, "sleep 100000", Case::kKilled, 128 + SIGKILL},
      {"core stopping its parent", Launch::core, kStopsItsParent, Case::kTerminated, 128 + SIGKILL,
       std::chrono::milliseconds(200), kIgnoresSigterm},
      {"core stopping both above it", Launch::core, kStopsBothAbove, Case::kTerminated,
       128 + SIGKILL, std::chrono::milliseconds(200), kIgnoresSigterm},
      {"plain program exiting", Launch::plain, "exit 3", Case::kItself, 3},
  };
  auto direct = make_process_launcher(CoreRoute::direct, fakes::core_supervisor_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessCommand command =
        shell_command(std::string(c.first) + "setsid sleep 100000 & echo \"$! $$\" >&2; " + c.then);
    command.launch = c.launch;
    command.stderr_mode = StdioMode::kPipe;
    command.end_grace = c.grace;
    auto child = direct->spawn(command);
    ASSERT_TRUE(child) << child.error();
    auto pipe = (*child)->take_stderr();
    const std::vector<int> pids = pids_on(*pipe);
    ASSERT_EQ(pids.size(), 2u);
    if (c.ends == Case::kTerminated) {
      ASSERT_TRUE((*child)->terminate());
    } else if (c.ends == Case::kKilled) {
      ASSERT_EQ(::kill(pids[1], SIGKILL), 0);
    }

    EXPECT_TRUE(output_ends(*pipe));
    EXPECT_EQ((*child)->wait(), c.code);
    if (c.launch == Launch::core) {
      EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(pids[0]); }));
    } else {
      EXPECT_FALSE(fakes::process_gone(pids[0]));
    }
    ::kill(pids[0], SIGKILL);
  }
}

// What a process the child left writes after the child has ended is still
// taken by a reader that comes back only after its time for it: at that
// moment the bytes are in the pipe.
TEST(ProcessLauncher, WhatThePipeHoldsAtTheReadersDeadlineIsRead) {
  ProcessCommand command = shell_command(
      "(trap 'printf late >&2; exit' USR1; while :; do sleep 0.05; done) & echo \"$! $$\" >&2");
  command.stderr_mode = StdioMode::kPipe;
  auto child = launcher()->spawn(command);
  ASSERT_TRUE(child) << child.error();
  auto pipe = (*child)->take_stderr();
  const std::vector<int> pids = pids_on(*pipe);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ((*child)->wait(), 0u);

  // Nothing to read, and the child gone: from here the reader reads on for
  // a while only.
  char buffer[64];
  auto nothing =
      pipe->read_until(buffer, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  ASSERT_TRUE(nothing);
  ASSERT_FALSE(*nothing);
  const auto noticed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pids[0], SIGUSR1), 0);
  ASSERT_TRUE(fakes::eventually([&] { return fakes::process_gone(pids[0]); }));
  std::this_thread::sleep_until(noticed + linux_layer::kOutputAfterExit);

  std::string late;
  for (;;) {
    auto n = pipe->read(buffer);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0)
      break;
    late.append(buffer, *n);
  }
  EXPECT_EQ(late, "late");
}

TEST(ProcessLauncher, ChildKeepsOnlyTheStandardDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  EXPECT_EQ(run_to_end(shell_command("test -e /dev/fd/" + std::to_string(leaked))), 1u);
  EXPECT_EQ(run_to_end(shell_command("test -e /dev/fd/2")), 0u);
  ::close(leaked);
}

TEST(ProcessLauncher, ErrorOutputPipeAndArgumentsAsGiven) {
  ProcessCommand command = shell_command("printf '%s|' \"$@\" >&2");
  command.args.insert(command.args.end(), {"sh", "one arg", "$HOME", "a;b"});
  command.stderr_mode = StdioMode::kPipe;
  auto child = launcher()->spawn(command);
  ASSERT_TRUE(child) << child.error();
  auto pipe = (*child)->take_stderr();
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ((*child)->take_stderr(), nullptr);
  std::string out;
  char buffer[64];
  for (;;) {
    auto n = pipe->read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0)
      break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(out, "one arg|$HOME|a;b|");
  EXPECT_EQ((*child)->wait(), 0u);
}

// The child's death signal is tied to the thread that forked it, so the
// launcher must not fork on the caller's (possibly short-lived) thread.
TEST(ProcessLauncher, ChildOutlivesTheThreadThatAskedForIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] {
    ProcessCommand command;
    command.program = "/bin/sleep";
    command.args = {"30"};
    auto started = launcher()->spawn(command);
    ASSERT_TRUE(started) << started.error();
    child = std::move(*started);
  }).join();
  ASSERT_NE(child, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto state = child->exit_code_if_exited();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());

  // Its own session and process group: the container's unit.
  EXPECT_EQ(::getsid(child->pid()), child->pid());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());

  auto container = launcher()->create_container();
  ASSERT_TRUE(container);
  ASSERT_TRUE((*container)->set_kill_on_close());
  ASSERT_TRUE((*container)->assign(*child));
  ASSERT_TRUE((*container)->close());
  EXPECT_EQ(child->wait(), 128u + SIGKILL);
}

TEST(ProcessLauncher, ContainerWithoutTheLimitLeavesItsChildOnClose) {
  ProcessCommand command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  auto child = launcher()->spawn(command);
  ASSERT_TRUE(child);
  auto container = launcher()->create_container();
  ASSERT_TRUE((*container)->assign(**child));
  EXPECT_FALSE((*container)->assign(**child));  // one child per container
  ASSERT_TRUE((*container)->close());
  auto state = (*child)->exit_code_if_exited();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->has_value());
  ASSERT_TRUE((*child)->terminate());
  EXPECT_EQ((*child)->wait(), 128u + SIGKILL);
}

std::size_t resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return std::stoul(line.substr(6));
  }
  return 0;
}

// Whether `marker` is anywhere in the memory of `pid` that can be read,
// regions of a gigabyte or more (address space kept for a sanitizer) left out.
bool memory_holds(int pid, const std::string& marker) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0)
    return false;
  std::vector<char> chunk(1 << 20);
  bool found = false;
  for (std::string line; !found && std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
        end - start >= (1ul << 30))
      continue;
    for (unsigned long at = start; !found && at < end; at += chunk.size() - marker.size()) {
      const ssize_t n = ::pread(mem, chunk.data(), std::min<unsigned long>(chunk.size(), end - at),
                                static_cast<off_t>(at));
      if (n <= 0)
        break;
      found = std::search(chunk.data(), chunk.data() + n, marker.begin(), marker.end()) !=
              chunk.data() + n;
    }
  }
  ::close(mem);
  return found;
}

// What stands by a core for as long as it runs is a program of its own: it
// holds none of the client's memory, however much the client holds and
// rewrites meanwhile, nor anything the client keeps there (a secret).
TEST(ProcessLauncher, TheCoresSupervisorHoldsNothingOfTheClient) {
  constexpr std::size_t kHeld = std::size_t{256} << 20;
  const std::string marker = "a secret the client holds: 5f0c2a91d7e4b368";
  std::vector<char> held(kHeld);
  for (std::size_t at = 0; at + marker.size() <= kHeld; at += 4096)
    std::memcpy(held.data() + at, marker.data(), marker.size());

  ProcessCommand command;
  command.program = "/bin/sleep";
  command.args = {"100000"};
  command.launch = Launch::core;
  auto child = launcher()->spawn(command);
  ASSERT_TRUE(child) << child.error();
  const auto under =
      linux_layer::descendants_of((*child)->pid(), linux_layer::read_process_table());
  // Every page written again (not the marker): a copy would now keep its own.
  for (std::size_t at = 4095; at < kHeld; at += 4096)
    held[at] = static_cast<char>(held[at] + 1);
  ASSERT_TRUE(memory_holds(::getpid(), marker)) << "the search finds it where it is";

  std::vector<int> supervisors{(*child)->pid()};
  for (const auto& entry : under) {
    if (entry.parent == (*child)->pid())
      supervisors.push_back(entry.pid);
  }
  ASSERT_EQ(supervisors.size(), 2u) << "the supervisor and the core's parent under it";
  for (int pid : supervisors) {
    SCOPED_TRACE(pid);
    EXPECT_LT(resident_kib(pid) * 1024, kHeld / 16);
    EXPECT_FALSE(memory_holds(pid, marker));
  }
  ASSERT_TRUE((*child)->terminate());
  EXPECT_EQ((*child)->wait(), 128u + SIGKILL);
}

}  // namespace
}  // namespace kiv::platform
