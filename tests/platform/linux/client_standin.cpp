// Stands in for the client: starts PROGRAM ARGS... as the core through the
// process launcher with the error output inherited and exits with the child's
// code. A start failure is printed as "spawn failed: TEXT".
#include <iostream>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 120;
  kiv::platform::ProcessCommand command;
  command.program = argv[1];
  command.args.assign(argv + 2, argv + argc);
  command.stderr_mode = kiv::platform::StdioMode::kInherit;
  command.launch = kiv::platform::Launch::core;
  auto launcher = kiv::platform::make_process_launcher();
  auto child = launcher->spawn(command);
  if (!child) {
    std::cerr << "spawn failed: " << child.error() << '\n';
    return 121;
  }
  auto code = (*child)->wait();
  return code ? static_cast<int>(*code) : 122;
}
