/*
 * White-space tests and trimming for UTF-8 text, done by walking code points so a multi-byte space
 * counts as one unit.
 */
#include "common/text.h"

#include "common/utf8.h"

namespace kiv {

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_whitespace(std::string_view text) {
  // `begin == text.size()` means nothing kept yet, since no code point starts there. For U+00A0
  // followed by "a ", the letter at offset 2 gives begin 2 and end 3.
  std::size_t begin = text.size();
  std::size_t end = 0;
  utf8::for_each_code_point(text, [&](char32_t cp, std::size_t offset, std::size_t length) {
    // An invalid subpart decodes as U+FFFD, which is not white space.
    if (is_unicode_whitespace(cp)) return;
    if (begin == text.size()) begin = offset;
    end = offset + length;
  });
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

bool contains_whitespace(std::string_view text) {
  bool found = false;
  utf8::for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) {
    found = found || is_unicode_whitespace(cp);
  });
  return found;
}

}  // namespace kiv
