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

}  // namespace kiv
