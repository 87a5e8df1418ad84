#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv {

namespace json {
struct Value;
}

// Both readers refuse keys they do not define.
struct UpdateNotice {
  std::string version;
  bool mandatory = false;
  std::string notes;
  std::string url;

  static Result<UpdateNotice> deserialize(const json::Value& v);
  void serialize(std::string& out) const;
  bool operator==(const UpdateNotice&) const = default;
};

// The two files that carry the update-required state over to the next start:
// written when it is entered, read by the next start.
inline constexpr std::string_view kUpdateRequiredMarkerFileName = "client-update-required";
inline constexpr std::string_view kMandatoryUpdateFileName = "mandatory-update.json";

// The largest mandatory-update.json a start takes.
inline constexpr std::size_t kMaxStoredNoticeBytes = 4096;

// The content of mandatory-update.json.
struct StoredUpdateNotice {
  std::string client_version;  // JSON key "clientVersion"
  UpdateNotice notice;

  static Result<StoredUpdateNotice> deserialize(std::string_view bytes);
  // One line of compact JSON without a final line feed.
  std::string serialize() const;
  bool operator==(const StoredUpdateNotice&) const = default;
};

}  // namespace kiv
