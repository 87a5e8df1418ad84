#include "app/dispatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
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
                          const shell::PageCall& call, LifecycleCall& lifecycle) {
  try {
    const CommandArgs args(command.name, call.args_json, call.raw_body);
    return command.run(app, args, lifecycle);
  } catch (...) {
    return fail(std::string(kCommandFaultText));
  }
}

// Runs the command and answers the call once: early, when its operation
// hands the answer over under the gate, else with what it returns.
void run_and_answer(const PageCommand& command, const shell::AppHandle& app, shell::PageCall& call,
                    std::optional<LifecycleTurn> turn) {
  LifecycleCall lifecycle{
      .turn = std::move(turn),
      // Runs under the gate: nothing may leave it, or it would poison the
      // gate. An answer that cannot be written or delivered here is left to
      // what the command returns.
      .hand_over = [&responder = call.responder](const Result<StateSnapshot>& snapshot) {
        try {
          deliver(responder, snapshot_answer(snapshot));
        } catch (...) {
        }
      }};
  CommandAnswer answer = run_guarded(command, app, call, lifecycle);
  if (!call.responder.answered())
    deliver(call.responder, std::move(answer));
}

// An asynchronous call on its way to a worker.
struct Dispatched {
  shell::PageCall call;
  std::optional<LifecycleTurn> turn;
};

// A lifecycle call's place in the gate's line, drawn as it is dispatched on
// the main thread, in the order the page called: the workers may start in
// any order.
std::optional<LifecycleTurn> place_in_line(const PageCommand& command,
                                           const shell::AppHandle& app) {
  if (command.kind != CommandKind::lifecycle)
    return std::nullopt;
  return LifecycleTurn::draw(app);
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

void dispatch_from(std::span<const PageCommand> commands, shell::AppHandle app,
                   shell::PageCall call) {
  // Nothing may leave this function: it runs inside the shell's callback.
  std::shared_ptr<Dispatched> pending;
  try {
    const auto found =
        std::ranges::find(commands, std::string_view(call.command), &PageCommand::name);
    if (found == commands.end()) {
      call.responder.reject(command_not_found_text(call.command));
      return;
    }
    if (found->kind == CommandKind::synchronous) {
      run_and_answer(*found, app, call, std::nullopt);
      return;
    }
    pending = std::make_shared<Dispatched>(
        Dispatched{.call = std::move(call), .turn = place_in_line(*found, app)});
    app.spawn_blocking([command = *found, app, pending] {
      run_and_answer(command, app, pending->call, std::move(pending->turn));
    });
  } catch (...) {
    shell::Responder& responder = pending ? pending->call.responder : call.responder;
    if (!responder.answered()) {
      responder.reject(std::string(kCommandFaultText));
    }
  }
}

void dispatch_command(shell::AppHandle app, shell::PageCall call) {
  dispatch_from(page_commands(), std::move(app), std::move(call));
}

}  // namespace kiv
