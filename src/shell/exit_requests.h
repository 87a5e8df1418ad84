#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "shell/shell.h"

namespace kiv::shell {

class PendingExit::Decision {
 public:
  enum class Outcome { undecided, go_ahead, cancel };
  // `decided` runs once, on the thread that decides, after the decision.
  explicit Decision(std::function<void()> decided) : decided_(std::move(decided)) {}
  // True when this call decided.
  bool decide(Outcome outcome);
  Outcome outcome() const { return outcome_.load(); }

 private:
  std::atomic<Outcome> outcome_{Outcome::undecided};
  std::function<void()> decided_;
};

// A shell's exit requests, the same for every shell: each is raised to the
// run handler, and goes ahead at once, is prevented or is deferred. While
// one is deferred, later requests still reach the handler (its approval rule
// applies to each) and are decided with it; a signal ends the process at
// once; and a second start cancels it. Everything but the deferred decision
// runs on the main thread.
class ExitRequests {
 public:
  struct Loop {
    std::function<void(RunEvent&)> raise;  // to the run handler
    // Queues to the main thread, from any thread; never runs inline.
    std::function<void(std::function<void()>)> post;
    std::function<void(int status)> exit;         // the exit goes ahead: the loop ends
    std::function<void(int signal)> end_at_once;  // the process ends now, without an exit
  };
  // Whether the exit a request asked for went ahead, once that is decided.
  using Answer = std::function<void(bool exited)>;

  explicit ExitRequests(Loop loop);

  void request(std::optional<int> code, Answer answer = {});
  // SIGINT or SIGTERM: an exit request, unless an exit is pending or under
  // way; then whoever sent it is not kept waiting for the stop.
  void signal(int signal);
  // A second start asks for the window: a pending exit is cancelled. False
  // once the exit goes ahead; the start is then not taken, and waits for
  // this process to end.
  bool take_second_start();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kiv::shell
