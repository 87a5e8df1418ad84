#pragma once

#include <sys/types.h>

// The code between fork and exec, one sequence for every child: the
// client's, and the core started by its supervisor or helper. It runs in a
// forked copy of a threaded process: async-signal-safe calls only, nothing
// allocated.
namespace kiv::platform::linux_layer {

// Where a program that reports its own start finds the start report: the
// errno of a failed exec, written by whichever process failed; closed by
// every exec that succeeds.
inline constexpr int kStartReportFd = 3;

struct ChildExec {
  const char* program;
  char* const* argv;
  char* const* envp;  // nullptr: the parent's own
  int stdio[3];       // -1: inherited as it is
  // Where a failure's errno goes; closed by the exec.
  int report_fd;
  // The program is handed the report as kStartReportFd to report its own
  // start there (the core's supervisor does).
  bool report_across_exec;
  pid_t parent;  // forked it
  int death_signal;
};

// Ties this process to `parent`: `signal` comes when it dies. False when it
// already has (this process belongs to another parent now).
bool tie_to_parent(pid_t parent, int signal);

// Signals unblocked, SIGPIPE at its default, a session and process group of
// its own, tied to the parent, the standard streams in place and nothing
// else inherited open; then exec. A failure's errno goes to the report.
[[noreturn]] void exec_child(const ChildExec& child);

}  // namespace kiv::platform::linux_layer
