#pragma once

#include <filesystem>

#include "platform/data_protector.h"

namespace kiv::platform {

// AES-256-GCM under a 32-byte key kept in `key_dir`/"user.key". The folder
// is owner-only (0700) and the key file 0600, both owned by the effective
// user; anything else is refused, never repaired. Only protecting creates
// the key.
//
// Blob: "KDP" 0x01 (magic and version, also the additional authenticated
// data) | 12-byte random nonce | ciphertext (as long as the plain bytes) |
// 16-byte tag.
class KeyFileProtector final : public DataProtector {
 public:
  explicit KeyFileProtector(std::filesystem::path key_dir);

  Result<std::string> protect_data(std::string_view plain) const override;
  Result<std::string> unprotect_data(std::string_view blob) const override;

  const std::filesystem::path& key_dir() const { return key_dir_; }

 private:
  std::filesystem::path key_dir_;
};

// Where the current user's key lives: outside the application data
// directory, under the home folder of the effective user's account entry.
Result<std::filesystem::path> user_key_dir();

}  // namespace kiv::platform
