#include "app/dispatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "app/dispatch_table.h"

namespace kiv {
namespace {

void deliver(shell::Responder& responder, CommandAnswer answer) {
  if (answer) {
    responder.resolve(std::move(*answer));
  } else {
    responder.reject(std::move(answer.error()));
  }
}

// The one exception boundary: a body that throws is answered with the fault
// text. A lock it held while unwinding stays poisoned, which later takers
// report.
CommandAnswer run_guarded(const PageCommand& command, const shell::AppHandle& app,
                          const shell::PageCall& call) {
  try {
    const CommandArgs args(command.name, call.args_json, call.raw_body);
    return command.run(app, args);
  } catch (...) {
    return fail(std::string(kCommandFaultText));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

void dispatch_from(std::span<const PageCommand> commands, shell::AppHandle app,
                   shell::PageCall call) {
  // Nothing may leave this function: it runs inside the shell's callback.
  std::shared_ptr<shell::PageCall> pending;
  try {
    const auto found =
        std::ranges::find(commands, std::string_view(call.command), &PageCommand::name);
    if (found == commands.end()) {
      call.responder.reject(command_not_found_text(call.command));
      return;
    }
    if (found->kind == CommandKind::synchronous) {
      deliver(call.responder, run_guarded(*found, app, call));
      return;
    }
    pending = std::make_shared<shell::PageCall>(std::move(call));
    app.spawn_blocking([command = *found, app, pending] {
      deliver(pending->responder, run_guarded(command, app, *pending));
    });
  } catch (...) {
    shell::Responder& responder = pending ? pending->responder : call.responder;
    if (!responder.answered()) {
      responder.reject(std::string(kCommandFaultText));
    }
  }
}

void dispatch_command(shell::AppHandle app, shell::PageCall call) {
  dispatch_from(page_commands(), std::move(app), std::move(call));
}

}  // namespace kiv
