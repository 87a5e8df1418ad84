/*
 * Decides whether and when the program exits. Each request is raised to the run handler, and a
 * deferred one is parked in the shared state until its decision is made; settle then ends the loop
 * or drops the exit, and answers the requests that waited. Callers settle before they look at the
 * state, so a decision made on another thread counts even if its posted task has not run yet.
 */
#include "shell/exit_requests.h"

#include <utility>
#include <vector>

namespace kiv::shell {

bool PendingExit::Decision::decide(Outcome outcome) {
  Outcome expected = Outcome::undecided;
  // The exchange succeeds only from undecided, so the first decision stands and decided_ runs
  // once, whichever threads compete.
  if (!outcome_.compare_exchange_strong(expected, outcome))
    return false;
  decided_();
  return true;
}

bool PendingExit::go_ahead() {
  return decision_ && decision_->decide(Decision::Outcome::go_ahead);
}

bool PendingExit::cancel() {
  return decision_ && decision_->decide(Decision::Outcome::cancel);
}

bool PendingExit::undecided() const {
  return decision_ && decision_->outcome() == Decision::Outcome::undecided;
}

struct ExitRequests::State : std::enable_shared_from_this<State> {
  explicit State(Loop l) : loop(std::move(l)) {}

  Loop loop;
  std::shared_ptr<PendingExit::Decision> pending;
  std::optional<int> pending_code;
  std::vector<Answer> answers;  // of the pending exit's requests
  bool exiting = false;

  // A decision may come from any thread; it is applied here, on the main
  // thread, either from the task it queued or from whichever call comes first.
  std::shared_ptr<PendingExit::Decision> new_decision() {
    // The weak pointer lets a decision outlive the state: a late task then finds nothing to
    // settle.
    return std::make_shared<PendingExit::Decision>([post = loop.post, weak = weak_from_this()] {
      post([weak] {
        if (auto self = weak.lock())
          self->settle();
      });
    });
  }

  void settle() {
    if (!pending || pending->outcome() == PendingExit::Decision::Outcome::undecided)
      return;
    const bool go_ahead = pending->outcome() == PendingExit::Decision::Outcome::go_ahead;
    // Cleared before calling out, so an exit or answer callback that makes a new request does not
    // find this exit still pending.
    pending.reset();
    const auto waiting = std::exchange(answers, {});
    if (go_ahead)
      exit(pending_code);
    for (const auto& answer : waiting) {
      if (answer)
        answer(go_ahead);
    }
  }

  void exit(std::optional<int> code) {
    exiting = true;
    loop.exit(code.value_or(0));
  }
};

ExitRequests::ExitRequests(Loop loop) : state_(std::make_shared<State>(std::move(loop))) {}

void ExitRequests::request(std::optional<int> code, Answer answer) {
  State& s = *state_;
  s.settle();
  if (s.exiting) {
    if (answer)
      answer(true);
    return;
  }
  RunEvent event = ExitRequested{.code = code,
                                 .joins_pending = s.pending != nullptr,
                                 .decision = s.pending ? s.pending : s.new_decision()};
  s.loop.raise(event);
  auto& raised = std::get<ExitRequested>(event);
  // Refuses this request alone; an exit already pending stays so.
  if (raised.prevented) {
    if (answer)
      answer(false);
    return;
  }
  // A joining request's own code is dropped: pending_code keeps that of the request that was
  // deferred.
  if (s.pending) {
    s.answers.push_back(std::move(answer));
    return;
  }
  if (raised.deferred) {
    s.pending = std::move(raised.decision);
    s.pending_code = code;
    s.answers = {std::move(answer)};
    // The handler may have decided already.
    s.settle();
    return;
  }
  s.exit(code);
  if (answer)
    answer(true);
}

void ExitRequests::signal(int signal) {
  // Settling first means a cancelled exit no longer counts as pending, and the signal becomes a
  // fresh request.
  state_->settle();
  if (state_->pending || state_->exiting) {
    state_->loop.end_at_once(signal);
    return;
  }
  request(std::nullopt);
}

bool ExitRequests::take_second_start() {
  // If a go-ahead was decided first, this cancel loses, settle starts the exit and the result is
  // false.
  if (state_->pending)
    (void)state_->pending->decide(PendingExit::Decision::Outcome::cancel);
  state_->settle();
  return !state_->exiting;
}

}  // namespace kiv::shell
