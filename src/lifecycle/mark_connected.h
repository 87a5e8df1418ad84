#pragma once

#include <memory>

#include "core/core_launch.h"
#include "storage/runtime.h"

namespace kiv {

// Installs a started core with its controller's port and secret, fresh
// figures and the status "connected". The caller holds the state lock.
// Answers the core this one replaced (usually none): the caller drops it after
// releasing the lock, since ending a core waits for it.
[[nodiscard]] std::unique_ptr<CoreProcess> mark_connected(Runtime& runtime, CoreLaunch launch);

}  // namespace kiv
