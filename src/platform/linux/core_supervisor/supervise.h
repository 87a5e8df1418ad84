#pragma once

// What stands between the client and a core, in a program of its own (the
// core's supervisor, or the core helper that gives the core its right):
// two processes, each a subreaper, so that what the core leaves comes to
// one of them whatever session or group it moved to, and either can end it
// all when the other is killed.
//   - The inner one is the core's parent. Asked to end (SIGTERM, also when
//     the outer one dies) it sends the core SIGTERM, allows it its grace,
//     then kills the core's group; then it ends everything left and exits
//     with the core's code (a signal's as 128 + signal).
//   - The outer one is the client's child. It passes the client's request
//     on (SIGTERM with SIGCONT) and allows the inner one the grace and a
//     moment more before it kills it. Should the inner one die, the core
//     (asked to end by its death signal) and all it left come to the outer
//     one, which gives the core what is left of its grace, kills the rest
//     and then dies of the signal that killed the inner one: the client
//     learns that the supervisor, not the core, ended. (An inner one it
//     killed itself, stuck while ending the core as asked, is no such
//     news: it exits as a core killed with SIGKILL would.)
namespace kiv::platform::linux_layer {

struct SupervisedCore {
  const char* program;
  char* const* argv;  // from argv[0]
  char* const* envp;  // nullptr: this process's own
  // From SIGTERM to the kill; 0: killed at once.
  int grace_ms;
  // Run by each of the two once it has started its child, so that a right
  // the core needs stays with the core; false when it could not be given up.
  bool (*give_up_rights)();
};

// Called first thing by the program the client started, its death signal
// (SIGTERM) armed and the start report at kStartReportFd (child_exec.h).
[[noreturn]] void supervise_core(const SupervisedCore& core);

}  // namespace kiv::platform::linux_layer
