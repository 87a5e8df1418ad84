#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace kiv {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs `work` on a new thread called `name` (at most 15 bytes) whose stack
// is `stack_bytes`, and waits for it to end. Fails only when the thread
// cannot be made: "unable to create thread with <N>MiB stack: <system text>".
Status run_on_sized_thread(const std::string& name, std::size_t stack_bytes,
                           std::function<void()> work);

}  // namespace kiv
