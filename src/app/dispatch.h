#pragma once

#include "shell/shell.h"

namespace kiv {

// The page's one way into the program: finds the command by its exact name,
// reads its arguments and answers the call exactly once. Synchronous
// commands run here on the main thread; asynchronous ones on the shell's
// blocking workers. Nothing a body throws gets past it.
void dispatch_command(shell::AppHandle app, shell::PageCall call);

}  // namespace kiv
