#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace kiv::platform {

// kPipe is for the error output only; elsewhere it means kNull.
enum class StdioMode { kNull, kInherit, kPipe };

// What the program is, which decides how it is started.
enum class Launch {
  // Exactly the program named.
  plain,
  // The core: through the core helper when the launcher's route says so (see
  // CoreRoute) and the core is the one beside the program, otherwise
  // through the core's supervisor, a small program of its own. Either way
  // the child handed out is that program, which ends with the core, and not
  // before it has ended every process the core left, whatever session or
  // group they moved to. Its exit code is the core's; a supervisor that was
  // killed reads as an error, never as the core's code.
  core,
};

// How long a running core is given to end once asked: the real one removes
// the routing rules it installed, which a kill would leave.
inline constexpr std::chrono::milliseconds kCoreEndGrace{3000};

// Arguments always travel as a list: no shell, no command-line quoting.
struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  StdioMode stdin_mode = StdioMode::kNull;
  StdioMode stdout_mode = StdioMode::kNull;
  StdioMode stderr_mode = StdioMode::kNull;
  Launch launch = Launch::plain;
  // A core's, from SIGTERM to the kill of all it started; 0: killed at once.
  std::chrono::milliseconds end_grace{0};
};

using Deadline = std::chrono::steady_clock::time_point;

// Read end of a child's output pipe; closed when destroyed. Once the child
// has ended, its output is read for a moment more only: a process it left
// behind may hold the pipe open for ever.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // 0 bytes: the writers have all closed it, or the child's end is that
  // moment past.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // As read, but none once the deadline has passed with nothing to read.
  virtual Result<std::optional<std::size_t>> read_until(std::span<char> buffer,
                                                        Deadline deadline) = 0;
};

// A started child. Its state can be looked at from any thread.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  // The error pipe's read end, handed out once (nullptr afterwards or when
  // the error output is not a pipe).
  virtual std::unique_ptr<PipeReader> take_stderr() = 0;
  // Looks without waiting and without reaping: none while it still runs.
  virtual Result<std::optional<std::uint32_t>> exit_code_if_exited() = 0;
  // Waits without a time limit and reaps; later calls answer the same code.
  virtual Result<std::uint32_t> wait() = 0;
  // As wait, but none once the deadline has passed with the child running.
  virtual Result<std::optional<std::uint32_t>> wait_until(Deadline deadline) = 0;
  // Ends it as its kind expects and answers once it has ended or its bound
  // has passed: a plain program is killed with its group; a core is asked to
  // end (it gets its grace, then all it started is killed), and a supervisor
  // that has not ended a second after the grace (a stopped one, say) is
  // killed with everything under it. Later calls do nothing more.
  virtual Status terminate() = 0;
};

// Holds a child and everything it starts, so that all of it can be ended
// together. Built in three steps (create, set_kill_on_close, assign), each
// of which can fail on its own. The assigned child outlives the container.
class ProcessContainer {
 public:
  virtual ~ProcessContainer() = default;
  // Once set, closing the container ends what was assigned.
  virtual Status set_kill_on_close() = 0;
  virtual Status assign(ChildProcess& child) = 0;
  // Ends every process in it.
  virtual Status terminate_all() = 0;
  // Idempotent. Call it before the assigned child is reaped.
  virtual Status close() = 0;
};

// The seam through which every child process is started.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const ProcessCommand& command) = 0;
  virtual Result<std::unique_ptr<ProcessContainer>> create_container() = 0;
};

// How the launcher starts a command launched as the core.
enum class CoreRoute {
  // Through the core helper, which gives it its network right, unless the
  // client already holds it (as root): the shipped program.
  through_helper,
  // Through the supervisor only, for a stand-in core that needs no right.
  direct,
};

// The core's supervisor as installed: beside the program.
std::filesystem::path installed_core_supervisor();

// The launcher of this platform. Keep it for the life of the program: on
// Linux its children are ended when it goes away.
std::shared_ptr<ProcessLauncher> make_process_launcher(
    CoreRoute route = CoreRoute::through_helper,
    std::filesystem::path supervisor = installed_core_supervisor());

}  // namespace kiv::platform
