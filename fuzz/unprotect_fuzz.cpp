// The data protector: unprotecting any bytes fails or yields data without
// a crash; protecting any bytes and unprotecting the blob gives them back,
// and the blob with one byte changed is refused.
#include <stdlib.h>

#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/key_file_protector.h"

namespace {

std::unique_ptr<kiv::platform::KeyFileProtector> protector;
std::filesystem::path key_home;

void remove_key_home() {
  std::error_code ignored;
  std::filesystem::remove_all(key_home, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kiv-fuzz-protector-XXXXXX";
  if (::mkdtemp(folder) == nullptr)
    std::abort();
  key_home = folder;
  std::atexit(remove_key_home);
  protector = std::make_unique<kiv::platform::KeyFileProtector>(key_home / "key");
  // Only protecting creates the key.
  KIV_FUZZ_CHECK(protector->protect_data("seed").has_value());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)protector->unprotect_data(bytes);

  auto blob = protector->protect_data(bytes);
  KIV_FUZZ_CHECK(blob.has_value());
  auto plain = protector->unprotect_data(*blob);
  KIV_FUZZ_CHECK(plain.has_value() && *plain == bytes);
  std::string damaged = *blob;
  damaged[size % damaged.size()] ^= 0x01;
  KIV_FUZZ_CHECK(!protector->unprotect_data(damaged).has_value());
  return 0;
}
