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
                          const shell::PageCall& call, const EarlyAnswer& answer_now) {
  try {
    const CommandArgs args(command.name, call.args_json, call.raw_body);
    return command.run(app, args, answer_now);
  } catch (...) {
    return fail(std::string(kCommandFaultText));
  }
}

// Runs the command and answers the call once: early, when the command hands
// its answer over itself, else with what it returns.
void run_and_answer(const PageCommand& command, const shell::AppHandle& app,
                    shell::PageCall& call) {
  const EarlyAnswer answer_now = [&responder = call.responder](CommandAnswer answer) {
    // It runs under the lifecycle gate: a delivery that fails must not
    // unwind through the gate and poison it.
    try {
      deliver(responder, std::move(answer));
    } catch (...) {
    }
  };
  CommandAnswer answer = run_guarded(command, app, call, answer_now);
  if (!call.responder.answered())
    deliver(call.responder, std::move(answer));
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
      run_and_answer(*found, app, call);
      return;
    }
    pending = std::make_shared<shell::PageCall>(std::move(call));
    app.spawn_blocking(
        [command = *found, app, pending] { run_and_answer(command, app, *pending); });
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
