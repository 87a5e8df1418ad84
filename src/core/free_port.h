#pragma once

#include <cstdint>

#include "common/result.h"

namespace kiv {

// A TCP port on 127.0.0.1 that was free a moment ago: bound with port 0,
// read back and released. The system's error text when that fails.
Result<std::uint16_t> pick_free_loopback_port();

}  // namespace kiv
