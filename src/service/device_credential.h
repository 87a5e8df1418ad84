#pragma once

#include <string>

#include "common/result.h"
#include "platform/random.h"

namespace kiv {

// A new device credential: 32 random bytes as unpadded URL-safe base64,
// 43 characters. The generator's failure text is answered unchanged.
Result<std::string> make_device_credential(
    platform::RandomSource& random = platform::system_random());

}  // namespace kiv
