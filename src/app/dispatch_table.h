#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/dispatch_args.h"
#include "common/result.h"
#include "shell/shell.h"

namespace kiv {

// What a command answers: the answer's JSON, or the message the page's call
// is rejected with (passed on unchanged).
using CommandAnswer = Result<std::string>;

enum class CommandKind { synchronous, asynchronous };

struct PageCommand {
  std::string_view name;
  CommandKind kind;
  // Reads the arguments it needs, runs the body, writes the answer.
  CommandAnswer (*run)(const shell::AppHandle& app, const CommandArgs& args);
};

// The page's 15 commands.
std::span<const PageCommand> page_commands();

// dispatch_command over another table (tests drive the same paths with
// probe bodies).
void dispatch_from(std::span<const PageCommand> commands, shell::AppHandle app,
                   shell::PageCall call);

// A body that ended by an exception.
inline constexpr std::string_view kCommandFaultText = "command ended without an answer";

// The shell's own rejection of a name that is no command.
std::string command_not_found_text(std::string_view command);

}  // namespace kiv
