#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "platform/random.h"

namespace kiv {

// `count` random bytes as 2*count lowercase hex digits, high half first.
Result<std::string> random_hex(std::size_t count);
Result<std::string> random_hex(std::size_t count, platform::RandomSource& random);

}  // namespace kiv
