#pragma once

#include <string_view>

#include "common/poisonable_mutex.h"
#include "common/result.h"
#include "storage/runtime.h"

namespace kiv {

// The mutex around the one Runtime; registered with the shell as a shared object.
using StateLock = PoisonableMutex<Runtime, LockRank::state>;

inline constexpr std::string_view kStateLockFailedText = "state lock failed";

// Waits for the state; a poisoned lock answers kStateLockFailedText.
inline Result<StateLock::Guard> lock_state(StateLock& state) {
  return state.lock_or_fail(std::string(kStateLockFailedText));
}

}  // namespace kiv
