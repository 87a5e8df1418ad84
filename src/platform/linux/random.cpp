/*
 * Fills a buffer of the requested size from getrandom and offers the same call as a RandomSource,
 * through one stateless object shared by all callers.
 */
#include "platform/random.h"

#include <sys/random.h>
#include <cerrno>

#include <string>

namespace kiv::platform {
namespace {

class SystemRandom final : public RandomSource {
 public:
  Result<std::vector<std::uint8_t>> bytes(std::size_t count) override {
    return os_random_bytes(count);
  }
};

}  // namespace

// A count of 0 skips the loop and gives an empty vector; on failure the partly filled buffer is
// dropped.
Result<std::vector<std::uint8_t>> os_random_bytes(std::size_t count) {
  std::vector<std::uint8_t> buffer(count, 0);
  std::size_t filled = 0;
  while (filled < count) {
    // Large requests may be answered in parts.
    const ssize_t n = ::getrandom(buffer.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(std::string(kRandomFailedText));
    }
    filled += static_cast<std::size_t>(n);
  }
  return buffer;
}

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

}  // namespace kiv::platform
