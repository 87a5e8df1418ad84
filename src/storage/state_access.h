#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/fifo_mutex.h"
#include "common/poisonable_mutex.h"
#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_lock.h"

namespace kiv {

// What the lifecycle gate guards: only whether it is shut.
struct LifecycleGateState {
  // Set by the stop before an exit that goes ahead, and never cleared: an
  // operation still waiting for the gate would otherwise start a core or
  // write files after that stop, while the process ends.
  bool shut_for_exit = false;
};

// One lifecycle operation at a time (sign-in, sign-out, connect, disconnect,
// node selection, mode switch, account refresh, the stop before exit), in
// the order they took their places in line: a page call takes its place
// when it is dispatched on the main thread (LifecycleTurn), so the
// operations run in the order the page called them; the others take theirs
// when they ask. Registered with the shell as a shared object.
using LifecycleGate = PoisonableMutex<LifecycleGateState, LockRank::lifecycle_gate, FifoMutex>;

// Keeps profile refreshes from overlapping; only ever tried.
using ProfileRefreshGate = PoisonableMutex<std::monostate, LockRank::profile_refresh_gate>;

// Set by confirm_exit; every exit request clears it.
struct ExitApproval {
  std::atomic<bool> approved{false};
};

inline constexpr std::string_view kLifecycleLockFailedText = "lifecycle lock failed";

// The gate as a waiter got it; a poisoned or shut one is released again
// with `failure`. The failure text is made before the gate is taken:
// nothing that can throw runs while it is held outside the operation.
inline Result<LifecycleGate::Guard> usable_lifecycle(LifecycleGate::Guard held,
                                                     std::string failure) {
  if (held.poisoned() || held->shut_for_exit)
    return fail(std::move(failure));
  return held;
}

// Waits for the gate; a poisoned or shut gate answers kLifecycleLockFailedText.
inline Result<LifecycleGate::Guard> wait_for_lifecycle(LifecycleGate& gate) {
  std::string failure(kLifecycleLockFailedText);
  return usable_lifecycle(gate.lock(), std::move(failure));
}

// One try without waiting: nothing when the gate is busy, poisoned or shut.
inline std::optional<LifecycleGate::Guard> try_lifecycle(LifecycleGate& gate) {
  auto held = gate.try_lock();
  if (held && (*held)->shut_for_exit)
    return std::nullopt;
  return held;
}

// The connection status words the program writes to Runtime::status.
namespace status {
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kAuthenticating = "authenticating";
inline constexpr std::string_view kTunneling = "tunneling";
inline constexpr std::string_view kRouting = "routing";
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kReconnecting = "reconnecting";
inline constexpr std::string_view kError = "error";
// Never written here, but a status an operation can be half-way in.
inline constexpr std::string_view kConnecting = "connecting";
}  // namespace status

inline constexpr std::string_view kRuntimeUpdatedEvent = "runtime-updated";

// True while an operation is half-way: byte-exact, so other letter cases are not.
bool is_transitional_status(std::string_view text);

// Sets the status and empties the error, then tells the page with
// "runtime-updated". Emits also when the state lock is poisoned (the status
// is then left as it was); a failed emit is ignored. Never call it while
// holding the state lock.
void set_status(const shell::AppHandle& app, std::string_view status);

// Only the "runtime-updated" event of set_status, for a routine that changed
// the status itself within a longer hold of the state lock. Call it after
// releasing the lock; a failed emit is ignored.
void emit_status(const shell::AppHandle& app, std::string_view status);

// Waits for the handle's state; kStateLockFailedText when it is poisoned
// (or, before setup has registered it, missing).
Result<StateLock::Guard> lock_app_state(const shell::AppHandle& app);

// Runs `body` on the runtime under the state lock and answers what it
// answers (a Result or Status); the lock's failure text when the state
// cannot be had.
template <class Body>
std::invoke_result_t<Body&, Runtime&> with_app_state(const shell::AppHandle& app, Body&& body) {
  auto runtime = lock_app_state(app);
  if (!runtime)
    return fail(std::move(runtime.error()));
  return body(**runtime);
}

// The state snapshot built under a short hold of the state lock.
Result<StateSnapshot> snapshot_now(const shell::AppHandle& app);

// Waits for the handle's lifecycle gate; kLifecycleLockFailedText when it
// is poisoned, shut or (before setup has registered it) missing.
inline Result<LifecycleGate::Guard> wait_for_app_lifecycle(const shell::AppHandle& app) {
  auto gate = app.try_state<LifecycleGate>();
  if (!gate)
    return fail(std::string(kLifecycleLockFailedText));
  return wait_for_lifecycle(*gate);
}

// A place in the lifecycle gate's line, drawn where a call arrives and
// waited for later on a worker: the workers of calls made one after another
// may start in any order. Dropped unused, it gives its turn away.
class LifecycleTurn {
 public:
  // Nothing before setup has registered the gate.
  static std::optional<LifecycleTurn> draw(const shell::AppHandle& app) {
    auto gate = app.try_state<LifecycleGate>();
    if (!gate)
      return std::nullopt;
    LifecycleGate::Place place = gate->draw_place();
    return LifecycleTurn(std::move(gate), std::move(place));
  }

  // Waits for the turn; a poisoned or shut gate answers kLifecycleLockFailedText.
  Result<LifecycleGate::Guard> wait() && {
    std::string failure(kLifecycleLockFailedText);
    return usable_lifecycle(place_.lock(), std::move(failure));
  }

 private:
  LifecycleTurn(std::shared_ptr<LifecycleGate> gate, LifecycleGate::Place place)
      : gate_(std::move(gate)), place_(std::move(place)) {}

  std::shared_ptr<LifecycleGate> gate_;  // declared first: outlives the place
  LifecycleGate::Place place_;
};

// Takes a lifecycle operation's answer for the page while the gate is still
// held: an operation queued behind it cannot answer first, so the page gets
// the answers in the order the operations ran. It runs under the gate, so
// everything it does, the answer's JSON included, must stay inside its own
// try: a fault that left it would poison the gate.
using AnswerHandOver = std::function<void(const Result<StateSnapshot>&)>;

// What a page call brings its lifecycle operation.
struct LifecycleCall {
  // The call's place in the gate's line; none: taken when the operation starts.
  std::optional<LifecycleTurn> turn;
  // Where the answer goes before the gate is released; none: only returned.
  AnswerHandOver hand_over;
};

// Waits for the lifecycle gate (at the call's place in line, when it has
// one) and runs `body` under it; without the gate the answer is
// kLifecycleLockFailedText and nothing runs. The answer goes to the call's
// hand-over (when given) before the gate is released, and is returned.
template <class Body>
Result<StateSnapshot> under_lifecycle_gate(const shell::AppHandle& app, Body&& body,
                                           LifecycleCall call = {}) {
  auto held = call.turn ? std::move(*call.turn).wait() : wait_for_app_lifecycle(app);
  Result<StateSnapshot> answer = held ? body() : Result<StateSnapshot>(fail(held.error()));
  if (call.hand_over)
    call.hand_over(answer);
  return answer;
}

}  // namespace kiv
