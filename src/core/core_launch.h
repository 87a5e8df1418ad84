#pragma once

#include <cstdint>
#include <string>

#include "platform/core_process.h"

namespace kiv {

// A started core whose controller has answered. Moved, never copied;
// dropping it without installing it ends the core.
struct CoreLaunch {
  CoreProcess process;
  std::string controller_secret;  // 48 lowercase hex digits
  std::uint16_t controller_port = 0;
};

}  // namespace kiv
