#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/dispatch_args.h"
#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

// What a command answers: the answer's JSON, or the message the page's call
// is rejected with (passed on unchanged).
using CommandAnswer = Result<std::string>;

// A lifecycle command is asynchronous and takes its place in the lifecycle
// gate's line when it is dispatched.
enum class CommandKind { synchronous, asynchronous, lifecycle };

struct PageCommand {
  std::string_view name;
  CommandKind kind;
  // Reads the arguments it needs, runs the body, writes the answer. A
  // lifecycle command hands `call` on to its operation; the others leave it.
  CommandAnswer (*run)(const shell::AppHandle& app, const CommandArgs& args, LifecycleCall& call);
};

// A snapshot's JSON, or its failure message.
CommandAnswer snapshot_answer(const Result<StateSnapshot>& snapshot);

// The page's 15 commands.
std::span<const PageCommand> page_commands();

}  // namespace kiv
