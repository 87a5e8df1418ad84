/*
 * Checks the JSON layer beneath the records: which byte sequences parse_document accepts as one
 * document, and what read_value makes of a parsed number. Most tests are tables of short texts
 * with the expected outcome. Parsing and conversion are checked apart, because a text can be valid
 * JSON and still not fit the integer type asked for.
 */
#include <gtest/gtest.h>

#include "records/json/codec.h"
#include "records/json/value.h"

namespace kiv::json {
namespace {

using namespace std::string_literals;

struct FramingCase {
  const char* name;
  // A std::string rather than a C string, because some cases carry a NUL byte in the middle.
  std::string bytes;
  bool ok;
};

TEST(JsonParse, FramingAllowsOnlyWhiteSpaceAroundOneValue) {
  // The s suffix on the NUL cases keeps the full length. Without it the text would end at the NUL,
  // and {"a":1} followed by junk would turn into a valid document.
  const FramingCase cases[] = {
      {"object", "{}", true},
      {"white space around", " \t\r\n{} \n", true},
      {"scalar document", "true", true},
      {"empty", "", false},
      {"only white space", "  ", false},
      {"trailing byte", "{} x", false},
      {"second value", "{}{}", false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"NUL after value", "{\"a\":1}\0junk"s, false},
      {"NUL inside string", "\"a\0b\""s, false},
      {"vertical tab is not JSON white space", "\v{}", false},
      {"comment", "{} // c", false},
      {"trailing comma", "[1,]", false},
      {"invalid UTF-8 in string", "\"\xC0\xAF\"", false},
      {"lone surrogate escape", "\"\\ud800\"", false},
      {"raw control character in string", "\"a\tb\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_document(c.bytes).has_value(), c.ok) << c.name;
  }
}

TEST(JsonParse, DepthLimitIs127Levels) {
  // nested(2) gives [[]], so the argument is the number of open levels at the deepest point.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_document(nested(127)).has_value());
  EXPECT_FALSE(parse_document(nested(128)).has_value());
  // Containers under an object count too.
  EXPECT_TRUE(parse_document("{\"x\":" + nested(126) + "}").has_value());
  EXPECT_FALSE(parse_document("{\"x\":" + nested(127) + "}").has_value());
  // Far deeper than the limit fails cleanly rather than exhausting the stack.
  EXPECT_FALSE(parse_document(nested(100000)).has_value());
}

// The parser does not judge duplicates; it hands them on, so the record reader can refuse them and
// a map can take the later one.
TEST(JsonParse, KeepsRepeatedKeysInDocumentOrder) {
  auto v = parse_document(R"({"b":1,"a":2,"b":3,"\u0061":4})");
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[2].value.number, 3u);
  EXPECT_EQ(v->members[3].key, "a");  // keys arrive unescaped
}

struct NumberCase {
  const char* text;
  bool reads_as_u64;
};

// Each text in the first table must parse, and only the conversion may refuse it. The second list
// holds spellings that JSON itself forbids, so those fail in the parser.
TEST(JsonParse, OnlyPlainDigitsReadAsUnsigned) {
  const NumberCase cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-0", false},
      {"-1", false},
      {"1.0", false},
      {"1e3", false},
      {"1E0", false},
      {"\"5\"", false},
      {"null", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    auto v = parse_document(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(read_value<std::uint64_t>(*v).has_value(), c.reads_as_u64) << c.text;
  }
  for (const char* bad : {"01", "+1", ".5", "1.", "NaN", "Infinity", "0x10"}) {
    EXPECT_FALSE(parse_document(bad).has_value()) << bad;
  }
}

TEST(JsonParse, IntegerWidthLimits) {
  // The witness only carries the integer type; its value is not used. The parse result is
  // dereferenced unchecked, so the text must be valid JSON.
  auto read = [](const char* text, auto witness) {
    return read_value<decltype(witness)>(*parse_document(text)).has_value();
  };
  EXPECT_TRUE(read("255", std::uint8_t{}));
  EXPECT_FALSE(read("256", std::uint8_t{}));
  EXPECT_TRUE(read("65535", std::uint16_t{}));
  EXPECT_FALSE(read("65536", std::uint16_t{}));
  EXPECT_TRUE(read("4294967295", std::uint32_t{}));
  EXPECT_FALSE(read("4294967296", std::uint32_t{}));
}

}  // namespace
}  // namespace kiv::json
