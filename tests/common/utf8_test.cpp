/*
 * Pins down the UTF-8 helpers: lossy decoding and its agreement with is_valid, iteration by code
 * point, and encoding.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace kiv::utf8 {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// One U+FFFD stands for the longest run that could still begin a valid sequence. F0 9F 98 cut
// short gives one; E0 80 AF gives three, because 80 cannot follow E0.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  const LossyCase cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multi-byte", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + R + "b"},
      {"truncated 3-byte at end", "a\xE4\xB8", "a" + R},
      {"truncated 4-byte then ascii", "\xF0\x9F\x98" "x", R + "x"},
      {"overlong 2-byte lead", "\xC0\xAF", R + R},
      {"overlong 3-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"invalid lead F5", "\xF5", R},
      {"cut at front of tail", "\x98\x80ok", R + R + "ok"},
      {"Unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_lossy(c.input), c.expected);
    // Decoded text is valid, so input that comes out unchanged was valid and input that changed
    // was not.
    EXPECT_EQ(is_valid(c.input), c.input == c.expected);
  }
}

TEST(Utf8, CodePointIterationReportsOffsets) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC";
  std::vector<std::tuple<char32_t, std::size_t, std::size_t>> seen;
  for_each_code_point(text, [&](char32_t cp, std::size_t off, std::size_t len) {
    seen.emplace_back(cp, off, len);
  });
  ASSERT_EQ(seen.size(), 3u);
  // Offsets and lengths count bytes: after "a" at 0, the two-byte character starts at 1 and the
  // three-byte one at 3.
  EXPECT_EQ(seen[0], std::make_tuple(U'a', 0u, 1u));
  EXPECT_EQ(seen[1], std::make_tuple(U'\u00E9', 1u, 2u));
  EXPECT_EQ(seen[2], std::make_tuple(U'\u20AC', 3u, 3u));
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F600'}) append(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kiv::utf8
