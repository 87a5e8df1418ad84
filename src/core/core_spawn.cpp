/*
 * Starts the core in two steps: a "check" run that must accept the configuration before the
 * deadline, then the real "run". The running core is put in a process container that kills it on
 * close, and a thread keeps reading its error output into a shared log tail. Until the CoreProcess
 * is returned, each failure after a spawn ends and waits for the child here, so no unmanaged core
 * is knowingly left behind.
 */
#include "core/core_spawn.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/os_error.h"
#include "common/text.h"
#include "common/utf8.h"
#include "core/core_start_limit.h"

namespace kiv {
namespace {

constexpr std::string_view kCleanupFailed = "；清理未受管 VPN Core 失败：";

platform::ProcessCommand core_run_command(const std::filesystem::path& core_path, std::string verb,
                                          const std::filesystem::path& config_path) {
  platform::ProcessCommand command;
  command.program = core_path;
  command.args = {std::move(verb), "-c", config_path.string()};
  command.launch = platform::Launch::core;
  return command;
}

// A core that never made it into a container: end it unless it is gone.
std::string abandon_uncontained(platform::ChildProcess& child, std::string text) {
  // The state taken first decides what follows: a child that has already exited is not terminated,
  // and a failed wait is reported only if it was still running then. A cleanup error is added to
  // the original text, not put in its place.
  auto state = child.exit_code_if_exited();
  if (!state)
    return text + std::string(kCleanupFailed) + state.error();
  if (!state->has_value()) {
    if (auto killed = child.terminate(); !killed) {
      return text + std::string(kCleanupFailed) + killed.error();
    }
  }
  if (auto waited = child.wait(); !waited && !state->has_value()) {
    return text + std::string(kCleanupFailed) + waited.error();
  }
  return text;
}

// Keeps the tail of the check's error output, as the run's reader does,
// until the pipe closes (true) or the deadline passes (false). A read error
// ends it as a close would.
bool read_check_output(platform::PipeReader* pipe, LogTail& output, platform::Deadline deadline) {
  if (pipe == nullptr)
    return true;
  char buffer[1024];
  for (;;) {
    // Three outcomes are nested here: an error outside, none inside for a passed deadline, and a
    // count where 0 means the pipe was closed.
    auto n = pipe->read_until(buffer, deadline);
    if (!n)
      return true;
    if (!*n)
      return false;
    if (**n == 0)
      return true;
    output.append(std::string_view(buffer, **n));
  }
}

Status check_config(platform::ProcessLauncher& launcher, const std::filesystem::path& core_path,
                    const std::filesystem::path& config_path, platform::Deadline deadline) {
  auto command = core_run_command(core_path, "check", config_path);
  command.stderr_mode = platform::StdioMode::kPipe;
  auto started = launcher.spawn(command);
  if (!started)
    return fail(started.error());
  platform::ChildProcess& child = **started;
  LogTail output;
  bool closed = false;
  {
    auto pipe = child.take_stderr();
    // Output is drained before waiting for the exit, because a child blocked on a full pipe would
    // never end.
    closed = read_check_output(pipe.get(), output, deadline);
  }
  // Starts as "no exit code", so a deadline passed while reading skips the wait and lands in the
  // timeout branch. Reading and waiting share one deadline rather than getting one each.
  Result<std::optional<std::uint32_t>> exited = std::nullopt;
  if (closed)
    exited = child.wait_until(deadline);
  if (!exited)
    return fail(abandon_uncontained(child, std::move(exited.error())));
  if (!*exited)
    return fail(abandon_uncontained(child, std::string(kCoreStartTimeoutText)));
  if (**exited != 0) {
    // The kept tail may begin in the middle of a character, so it is decoded leniently before
    // escapes and outer white space are removed.
    std::string text = strip_terminal_escapes(utf8::decode_lossy(output.bytes()));
    return fail(std::string(trim_whitespace(text)));
  }
  return {};
}

Result<std::unique_ptr<platform::ProcessContainer>> contain(platform::ProcessLauncher& launcher,
                                                            platform::ChildProcess& child) {
  auto job = launcher.create_container();
  if (!job)
    return fail(job.error());
  // Kill-on-close is set before the child is assigned, so the child is never in a container
  // without it. On failure just the container is closed; ending the child is left to the caller.
  Status step = (*job)->set_kill_on_close();
  if (step)
    step = (*job)->assign(child);
  if (!step) {
    (void)(*job)->close();
    return fail(step.error());
  }
  return std::move(*job);
}

}  // namespace

Result<CoreProcess> spawn_core(platform::ProcessLauncher& launcher,
                               const std::filesystem::path& core_path,
                               const std::filesystem::path& config_path,
                               platform::Deadline check_deadline) {
  // A configuration that the check refuses never reaches the run, and the check's own output
  // becomes the error text.
  if (auto checked = check_config(launcher, core_path, config_path, check_deadline); !checked) {
    return fail(checked.error());
  }

  auto command = core_run_command(core_path, "run", config_path);
  command.stdin_mode = platform::StdioMode::kInherit;
  command.stderr_mode = platform::StdioMode::kPipe;
  // Asked to end, the core removes the routing rules it installed; the
  // check installs nothing and is killed at once.
  command.end_grace = platform::kCoreEndGrace;
  auto started = launcher.spawn(command);
  if (!started)
    return fail(started.error());
  std::unique_ptr<platform::ChildProcess> child = std::move(*started);

  auto job = contain(launcher, *child);
  if (!job)
    return fail(abandon_uncontained(*child, job.error()));

  // Shared because the reader thread appends to it while the CoreProcess holds it too.
  auto log_tail = std::make_shared<LogTail>();
  std::thread reader;
  try {
    // Reading must go on while the core runs, or a full error pipe would block it.
    reader = std::thread(read_core_output, child->take_stderr(), log_tail);
  } catch (const std::system_error& e) {
    (void)(*job)->terminate_all();
    (void)(*job)->close();
    (void)child->wait();
    // No join is needed: the constructor threw, so `reader` is still empty. The core was ended
    // before the wait, which would otherwise last as long as it ran.
    return fail("无法读取 VPN Core 输出：" + os_error_text(e.code().value()));
  }
  // Child, container and thread pass to the CoreProcess together, and from here on their cleanup
  // is its task.
  return CoreProcess(std::move(child), std::move(*job), config_path, std::move(log_tail),
                     std::move(reader));
}

}  // namespace kiv
