#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/core/fake_core.h"
#include "platform/process.h"

namespace kiv::platform {
namespace {

std::shared_ptr<ProcessLauncher> launcher() {
  static std::shared_ptr<ProcessLauncher> shared = make_process_launcher();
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

// A core's reaper stands between: its exit tells the core's.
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

// A process left behind in a session of its own, holding the error output.
// Its output ends soon after the child does, whoever ends it; as a core the
// process left goes with it, for a plain program it is not ours to end.
TEST(ProcessLauncher, WhatACoreLeavesEndsWithIt) {
  struct Case {
    const char* name;
    Launch launch;
    const char* then;  // the shell's part after leaving the process
    enum { kItself, kTerminated, kKilled } ends;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"core exiting", Launch::core, "exit 3", Case::kItself, 3},
      {"core terminated", Launch::core, "sleep 100000", Case::kTerminated, 128 + SIGKILL},
      {"core killed from outside", Launch::core, "sleep 100000", Case::kKilled, 128 + SIGKILL},
      {"plain program exiting", Launch::plain, "exit 3", Case::kItself, 3},
  };
  auto direct = make_process_launcher(CoreRoute::direct);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessCommand command =
        shell_command(std::string("setsid sleep 100000 & echo \"$! $$\" >&2; ") + c.then);
    command.launch = c.launch;
    command.stderr_mode = StdioMode::kPipe;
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

}  // namespace
}  // namespace kiv::platform
