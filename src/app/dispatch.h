#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/dispatch_table.h"
#include "shell/shell.h"

namespace kiv {

// The page's one way into the program: finds the command by its exact name,
// reads its arguments and answers the call exactly once. Synchronous
// commands run here on the main thread; asynchronous ones on the shell's
// blocking workers. Nothing a body throws gets past it.
void dispatch_command(shell::AppHandle app, shell::PageCall call);

// dispatch_command over another table (tests drive the same paths with
// probe bodies).
void dispatch_from(std::span<const PageCommand> commands, shell::AppHandle app,
                   shell::PageCall call);

// A body that ended by an exception.
inline constexpr std::string_view kCommandFaultText = "command ended without an answer";

// The shell's own rejection of a name that is no command.
std::string command_not_found_text(std::string_view command);

}  // namespace kiv
