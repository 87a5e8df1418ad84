/*
 * Checks a release manifest and decides whether to offer an update. The schema version and
 * publication time come first, then each platform entry passes the same checks, and only then is
 * the Windows version compared with this client's. One bad value rejects the whole manifest. The
 * functions keep no state and report a refusal as an empty optional or false, without a reason.
 */
#include "service/release_check.h"

#include <algorithm>

#include "common/text.h"
#include "common/utf8.h"
#include "service/client_identity.h"
#include "service/download_url.h"

namespace kiv {
namespace {

constexpr std::size_t kPublishedAtLength = 20;
// 32 bytes at two hex digits each.
constexpr std::size_t kSha256Length = 64;
// Counted in bytes of UTF-8: at three bytes for a common Chinese character, 166 of them fit.
constexpr std::size_t kMaxNotesBytes = 500;

// 2024 and 2000 are leap years; 2100 is not, being divisible by 100 but not by 400.
bool is_leap_year(std::uint64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A month outside 1 to 12 would get 31 days, so the caller checks the month first.
std::uint64_t days_in_month(std::uint64_t year, std::uint64_t month) {
  switch (month) {
    case 2:
      return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// An empty text passes, so the length has to be checked separately.
bool is_plain_lower_hex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Tabs and line breaks are the only control characters notes may hold.
bool has_forbidden_control(std::string_view text) {
  bool forbidden = false;
  utf8::for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) {
    bool c0 = cp < 0x20 && cp != U'\t' && cp != U'\n' && cp != U'\r';
    // The range 0x80 to 0x9f takes two bytes each in UTF-8, U+0085 being C2 85. That is why code
    // points are examined and not bytes.
    forbidden = forbidden || c0 || (cp >= 0x7f && cp <= 0x9f);
  });
  return forbidden;
}

}  // namespace

bool is_acceptable_release_notes(std::string_view notes) {
  return notes.size() <= kMaxNotesBytes && !trim_whitespace(notes).empty() &&
         !has_forbidden_control(notes);
}

std::optional<std::uint64_t> parse_digits_at(std::string_view published_at, std::size_t start,
                                             std::size_t end) {
  // An empty range is refused instead of giving 0, and the end is checked before substr is used.
  if (start >= end || end > published_at.size())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : published_at.substr(start, end - start)) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // "2024" grows as 2, 20, 202, 2024. The callers here read at most four digits, far from
    // overflowing 64 bits.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool is_valid_published_at(std::string_view text) {
  if (text.size() != kPublishedAtLength)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Zero stands for "any digit here"; the fixed separators are set by position below.
    char expected = 0;  // a digit
    if (i == 4 || i == 7)
      expected = '-';
    else if (i == 10)
      expected = 'T';
    else if (i == 13 || i == 16)
      expected = ':';
    else if (i == 19)
      expected = 'Z';
    bool ok = expected != 0 ? text[i] == expected : (text[i] >= '0' && text[i] <= '9');
    if (!ok)
      return false;
  }
  auto year = parse_digits_at(text, 0, 4);
  auto month = parse_digits_at(text, 5, 7);
  auto day = parse_digits_at(text, 8, 10);
  auto hour = parse_digits_at(text, 11, 13);
  auto minute = parse_digits_at(text, 14, 16);
  auto second = parse_digits_at(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second)
    return false;
  if (*year < 2000 || *year > 9999 || *month < 1 || *month > 12)
    return false;
  // Depends on the month test above. 2023-02-29 is refused and 2024-02-29 is accepted.
  if (*day < 1 || *day > days_in_month(*year, *month))
    return false;
  // A leap second, written as 60, is refused.
  return *hour < 24 && *minute < 60 && *second < 60;
}

std::optional<ReleaseVersions> check_release_platform(std::string_view version,
                                                      std::string_view minimum_supported,
                                                      std::string_view url, std::string_view sha256,
                                                      std::string_view notes) {
  auto parsed = parse_version(version);
  auto minimum = parse_version(minimum_supported);
  // A version equal to its own minimum is accepted.
  if (!parsed || !minimum || *parsed < *minimum)
    return std::nullopt;
  if (!checked_download_url(url))
    return std::nullopt;
  if (sha256.size() != kSha256Length || !is_plain_lower_hex(sha256))
    return std::nullopt;
  if (!is_acceptable_release_notes(notes))
    return std::nullopt;
  return ReleaseVersions{*parsed, *minimum};
}

std::optional<std::optional<UpdateNotice>> decide_release(const ReleaseManifest& manifest) {
  if (manifest.schema_version != 1 || !is_valid_published_at(manifest.published_at))
    return std::nullopt;
  const AndroidReleasePlatform& android = manifest.platforms.android_arm64;
  const ReleasePlatform& windows = manifest.platforms.windows_x64;
  const ReleasePlatform& macos = manifest.platforms.macos_universal;
  // Only the Android entry carries this number, so it is tested here and not in the shared check.
  if (android.version_code == 0)
    return std::nullopt;
  // The parsed versions are discarded, but a bad Android entry still stops a Windows update; the
  // macOS entry below works the same way.
  if (!check_release_platform(android.version, android.minimum_supported, android.url,
                              android.sha256, android.notes)) {
    return std::nullopt;
  }
  auto versions = check_release_platform(windows.version, windows.minimum_supported, windows.url,
                                         windows.sha256, windows.notes);
  if (!versions)
    return std::nullopt;
  if (!check_release_platform(macos.version, macos.minimum_supported, macos.url, macos.sha256,
                              macos.notes)) {
    return std::nullopt;
  }
  auto client = parse_version(CLIENT_VERSION);
  if (!client)
    return std::nullopt;
  // An equal or newer client gets a present outer optional with nothing inside. Returning
  // std::nullopt here would instead mean an invalid manifest.
  if (!(versions->version > *client))
    return std::optional<UpdateNotice>();
  // With client 1.2.0, offered 1.4.0 and minimum 1.3.0, the update is mandatory even when the
  // manifest's own flag is false.
  return std::optional<UpdateNotice>(UpdateNotice{
      .version = windows.version,
      .mandatory = windows.mandatory || *client < versions->minimum,
      .notes = windows.notes,
      .url = windows.url,
  });
}

}  // namespace kiv
