#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/release_manifest.h"
#include "records/update_notice.h"
#include "service/version.h"

namespace kiv {

// A release entry's own version and the oldest version it still supports.
struct ReleaseVersions {
  Version version;
  Version minimum;
};

// The decimal value of publishedAt's characters from `start` up to (not
// including) `end`; nothing unless all are ASCII digits.
std::optional<std::uint64_t> parse_digits_at(std::string_view published_at, std::size_t start,
                                             std::size_t end);

// "YYYY-MM-DDTHH:MM:SSZ", a real Gregorian date in the years 2000 to 9999.
bool is_valid_published_at(std::string_view published_at);

// Release notes: at most 500 bytes, not blank, and no control character
// but tab and line breaks.
bool is_acceptable_release_notes(std::string_view notes);

// Every value of one entry: versions (not older than the minimum), the
// download address, a lowercase SHA-256 and plain, short, non-blank notes.
std::optional<ReleaseVersions> check_release_platform(std::string_view version,
                                                      std::string_view minimum_supported,
                                                      std::string_view url, std::string_view sha256,
                                                      std::string_view notes);

// Validates the whole manifest (every entry must pass, though only the
// Windows one is acted on) and decides: a notice when it offers a version
// newer than this client's, mandatory when it says so or this client is
// below its minimum; nothing otherwise. Invalid manifests give nothing to
// act on at all (the outer optional).
std::optional<std::optional<UpdateNotice>> decide_release(const ReleaseManifest& manifest);

}  // namespace kiv
