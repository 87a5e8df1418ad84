/*
 * Turns dotted release text into three comparable numbers, strictly enough that each version has
 * only one accepted spelling.
 */
#include "service/version.h"

#include <array>
#include <charconv>

namespace kiv {

std::optional<std::uint32_t> parse_version_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0'))
    return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // With the digits already checked, this catches the range: "4294967296" is refused.
  if (ec != std::errc() || end != part.data() + part.size())
    return std::nullopt;
  return value;
}

std::optional<Version> parse_version(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Each round reads up to the next dot and removes that much, so "0.2.13" yields 0, 2 and 13.
    // "1.2" fails in the second round, where a dot is still due.
    std::size_t dot = text.find('.');
    bool last = i + 1 == parts.size();
    // Two dots for three parts: a further dot, even a trailing one, fails.
    if (last != (dot == std::string_view::npos))
      return std::nullopt;
    auto value = parse_version_part(text.substr(0, dot));
    if (!value)
      return std::nullopt;
    parts[i] = *value;
    text.remove_prefix(last ? text.size() : dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace kiv
