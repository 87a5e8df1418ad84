#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kiv::platform {

// Kept word for word on every system: callers compare against it.
inline constexpr std::string_view kRandomFailedText = "Windows random generator failed";

// `count` bytes from the system's preferred generator.
Result<std::vector<std::uint8_t>> os_random_bytes(std::size_t count);

// Lets tests supply the bytes that os_random_bytes would draw.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual Result<std::vector<std::uint8_t>> bytes(std::size_t count) = 0;
};

// Draws through os_random_bytes; stateless.
RandomSource& system_random();

}  // namespace kiv::platform
