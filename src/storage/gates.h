#pragma once

#include <atomic>
#include <string_view>
#include <variant>

#include "common/poisonable_mutex.h"
#include "common/result.h"

namespace kiv {

// One lifecycle operation at a time (sign-in, sign-out, connect, disconnect,
// node selection, mode switch, account refresh, the stop before exit). Guards
// no data. Registered with the shell as a shared object.
using LifecycleGate = PoisonableMutex<std::monostate, LockRank::lifecycle_gate>;

// Keeps profile refreshes from overlapping; only ever tried.
using ProfileRefreshGate = PoisonableMutex<std::monostate, LockRank::profile_refresh_gate>;

// Set by confirm_exit; every exit request clears it.
struct ExitApproval {
  std::atomic<bool> approved{false};
};

inline constexpr std::string_view kLifecycleLockFailedText = "lifecycle lock failed";

// Waits for the gate; a poisoned gate answers kLifecycleLockFailedText.
inline Result<LifecycleGate::Guard> wait_for_lifecycle(LifecycleGate& gate) {
  return gate.lock_or_fail(std::string(kLifecycleLockFailedText));
}

}  // namespace kiv
