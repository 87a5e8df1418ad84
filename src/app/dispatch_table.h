#pragma once

#include <functional>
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

// Hands the page its answer before the command returns: a lifecycle
// operation answers while it still holds the gate. Only the first answer
// counts; what the command returns after it is dropped.
using EarlyAnswer = std::function<void(CommandAnswer)>;

struct PageCommand {
  std::string_view name;
  CommandKind kind;
  // Reads the arguments it needs, runs the body, writes the answer.
  CommandAnswer (*run)(const shell::AppHandle& app, const CommandArgs& args,
                       const EarlyAnswer& answer_now);
};

// The page's 15 commands.
std::span<const PageCommand> page_commands();

}  // namespace kiv
