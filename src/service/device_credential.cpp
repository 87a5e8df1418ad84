/*
 * Draws random bytes, encodes them as standard base64 and rewrites the text into the unpadded
 * URL-safe alphabet.
 */
#include "service/device_credential.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kiv {

Result<std::string> make_device_credential(platform::RandomSource& random) {
  constexpr std::size_t kBytes = 32;
  auto bytes = random.bytes(kBytes);
  if (!bytes)
    return fail(std::move(bytes.error()));
  // EVP_EncodeBlock writes 4 characters per 3 bytes and a terminating NUL.
  std::string text(4 * ((kBytes + 2) / 3) + 1, '\0');
  // For 32 bytes the buffer has 4 * 11 + 1 = 45 characters, and the call answers 44, as it does
  // not count the NUL.
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes->data(),
                                static_cast<int>(bytes->size()));
  // This cuts off the NUL, which would otherwise hide the padding from the loop below.
  text.resize(static_cast<std::size_t>(written));
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

}  // namespace kiv
