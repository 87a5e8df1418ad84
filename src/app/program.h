#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kiv {

// The process entry: runs the program and ends the process with its status.
[[noreturn]] void start_program(std::vector<std::string> argv);

// What test and benchmark builds of the program may add; the shipped
// program adds nothing.
struct ProgramHooks {
  // Seams of their own, put into the platform place before the system's.
  std::function<void(const shell::AppHandle&)> add_seams;
  // Every page call passes through on its way to the command handler.
  std::function<shell::PageCall(shell::AppHandle, shell::PageCall)> watch_call;
};

// Assembles, builds and runs the application on the real shell; answers the
// exit status: 0 after an approved exit or a second start, 101 when the
// start-up fails (reported on standard error).
int run(std::vector<std::string> argv, ProgramHooks hooks = {});

}  // namespace kiv
