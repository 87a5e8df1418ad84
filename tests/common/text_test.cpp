#include "common/text.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Whitespace, MatchesTheUnicodeProperty) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2007,
                      0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_whitespace(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Near misses: separators and format characters that are not White_Space.
  for (char32_t cp : {0x08, 0x0E, 0x1F, 0x7F, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_unicode_whitespace(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Whitespace, TrimBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE2\x80\xAF", "x"},         // U+00A0, U+202F
      {"\xC2\x85x\xE3\x80\x80", "x"},         // U+0085, U+3000
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},     // U+200B is not trimmed
      {" \xFF ", "\xFF"},                     // invalid bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.in), c.out) << c.in;
}

TEST(Whitespace, ContainsFindsNonAsciiSpaces) {
  EXPECT_FALSE(contains_whitespace("example.com"));
  EXPECT_TRUE(contains_whitespace("exa\xE2\x80\x87mple"));  // U+2007
  EXPECT_TRUE(contains_whitespace("a\tb"));
}

}  // namespace
}  // namespace kiv
