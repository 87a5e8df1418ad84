/*
 * Turns bytes from a random source into hex text, passing on the source's error when it gives
 * none.
 */
#include "storage/random_hex.h"

namespace kiv {

Result<std::string> random_hex(std::size_t count) {
  return random_hex(count, platform::system_random());
}

Result<std::string> random_hex(std::size_t count, platform::RandomSource& random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto bytes = random.bytes(count);
  if (!bytes) {
    return fail(bytes.error());
  }
  std::string text;
  text.reserve(bytes->size() * 2);
  for (const std::uint8_t byte : *bytes) {
    // The byte 0xa7 adds "a", then "7"; the mask keeps the index within 0 to 15.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace kiv
