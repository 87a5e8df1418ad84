#include "core/core_spawn.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/os_error.h"
#include "common/text.h"
#include "common/utf8.h"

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

std::string read_all(platform::PipeReader* pipe) {
  std::string out;
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  for (;;) {
    auto n = pipe->read(buffer);
    if (!n || *n == 0)
      break;
    out.append(buffer, *n);
  }
  return out;
}

Status check_config(platform::ProcessLauncher& launcher, const std::filesystem::path& core_path,
                    const std::filesystem::path& config_path) {
  auto command = core_run_command(core_path, "check", config_path);
  command.stderr_mode = platform::StdioMode::kPipe;
  auto child = launcher.spawn(command);
  if (!child)
    return fail(child.error());
  std::string output;
  {
    auto pipe = (*child)->take_stderr();
    output = read_all(pipe.get());
  }
  auto code = (*child)->wait();
  if (!code)
    return fail(code.error());
  if (*code != 0) {
    std::string text = strip_terminal_escapes(utf8::decode_lossy(output));
    return fail(std::string(trim_whitespace(text)));
  }
  return {};
}

// A core that never made it into its container: end it unless it is gone.
std::string abandon_uncontained(platform::ChildProcess& child, std::string text) {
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

Result<std::unique_ptr<platform::ProcessContainer>> contain(platform::ProcessLauncher& launcher,
                                                            platform::ChildProcess& child) {
  auto job = launcher.create_container();
  if (!job)
    return fail(job.error());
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
                               const std::filesystem::path& config_path) {
  if (auto checked = check_config(launcher, core_path, config_path); !checked) {
    return fail(checked.error());
  }

  auto command = core_run_command(core_path, "run", config_path);
  command.stdin_mode = platform::StdioMode::kInherit;
  command.stderr_mode = platform::StdioMode::kPipe;
  auto started = launcher.spawn(command);
  if (!started)
    return fail(started.error());
  std::unique_ptr<platform::ChildProcess> child = std::move(*started);

  auto job = contain(launcher, *child);
  if (!job)
    return fail(abandon_uncontained(*child, job.error()));

  auto log_tail = std::make_shared<LogTail>();
  std::thread reader;
  try {
    reader = std::thread(read_core_output, child->take_stderr(), log_tail);
  } catch (const std::system_error& e) {
    (void)(*job)->terminate_all();
    (void)(*job)->close();
    (void)child->wait();
    return fail("无法读取 VPN Core 输出：" + os_error_text(e.code().value()));
  }
  return CoreProcess(std::move(child), std::move(*job), config_path, std::move(log_tail),
                     std::move(reader));
}

}  // namespace kiv
