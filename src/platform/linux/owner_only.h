#pragma once

#include <sys/stat.h>

#include "common/result.h"

namespace kiv::platform::linux_layer {

inline constexpr mode_t kOwnerReadWrite = 0600;
inline constexpr mode_t kOwnerOnlyDirectory = 0700;

// After the mode is set: a file of another user would keep that user's access.
Status check_owned_by_current_user(const struct stat& info);

}  // namespace kiv::platform::linux_layer
