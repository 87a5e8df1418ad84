#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// One decoded step: the code point (U+FFFD for an invalid subpart) and how
// many bytes it took.
struct Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes the sequence starting at `pos`. An invalid sequence consumes its
// maximal subpart (the longest prefix that could start a valid sequence), as
// Unicode's "substitution of maximal subparts" prescribes.
Step decode_at(std::string_view bytes, std::size_t pos);

bool is_valid(std::string_view bytes);

// Replaces each maximal invalid subpart by U+FFFD.
std::string decode_lossy(std::string_view bytes);

void append(std::string& out, char32_t code_point);

// Calls `visit(code_point, offset, length)` for each code point in order.
template <class Visit>
void for_each_code_point(std::string_view bytes, Visit&& visit) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    Step s = decode_at(bytes, pos);
    visit(s.code_point, pos, s.length);
    pos += s.length;
  }
}

}  // namespace kiv::utf8
