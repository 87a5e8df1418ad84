#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv {

// The maker's release.json, read only. Every key is required and unknown
// keys fail the read at every level; value checks belong to the update check.

struct ReleasePlatform {
  std::string version;
  std::string minimum_supported;  // "minimumSupported"
  bool mandatory = false;
  std::string url;
  std::string sha256;
  std::string notes;

  bool operator==(const ReleasePlatform&) const = default;
};

struct AndroidReleasePlatform {
  std::string version;
  std::uint64_t version_code = 0;  // "versionCode"
  std::string minimum_supported;
  bool mandatory = false;
  std::string url;
  std::string sha256;
  std::string notes;

  bool operator==(const AndroidReleasePlatform&) const = default;
};

struct ReleasePlatforms {
  ReleasePlatform windows_x64;           // "windows-x64"
  ReleasePlatform macos_universal;       // "macos-universal"
  AndroidReleasePlatform android_arm64;  // "android-arm64"

  bool operator==(const ReleasePlatforms&) const = default;
};

struct ReleaseManifest {
  std::uint8_t schema_version = 0;  // "schemaVersion"
  std::string published_at;         // "publishedAt"
  ReleasePlatforms platforms;

  static Result<ReleaseManifest> deserialize(std::string_view bytes);
  bool operator==(const ReleaseManifest&) const = default;
};

}  // namespace kiv
