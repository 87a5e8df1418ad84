#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

TEST(ProcessLauncher, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    std::uint32_t code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + SIGKILL}};
  for (const auto& c : cases)
    EXPECT_EQ(run_to_end(shell_command(c.script)), c.code) << c.script;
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
