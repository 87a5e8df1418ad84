#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv {

// A release version; ordered major first, then minor, then patch.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// One dot-separated part: ASCII digits only, no leading zero unless it is
// "0", at most 4,294,967,295.
std::optional<std::uint32_t> parse_version_part(std::string_view part);
// Exactly three parts ("0.2.13"); nothing for any other text.
std::optional<Version> parse_version(std::string_view text);

}  // namespace kiv
