/*
 * Compares the exact text the JSON writer appends to a string, covering escapes and the commas
 * between object members.
 */
#include <gtest/gtest.h>

#include "records/json/write.h"

namespace kiv::json {
namespace {

using namespace std::string_literals;

TEST(JsonWrite, StringEscapes) {
  // The s suffix keeps the NUL byte, since a plain "\0" literal would convert to an empty string.
  // The stray 0xFF byte comes out as U+FFFD (EF BF BD).
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"/", "\"/\""},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1f"s, R"("\u0001\u001f")"},
      {"\0"s, R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9", "\"\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& [in, out] : cases) {
    std::string written;
    write_string(written, in);
    EXPECT_EQ(written, out);
  }
}

TEST(JsonWrite, ObjectWriterPlacesCommas) {
  std::string out;
  {
    ObjectWriter o(out);
    write_uint(o.key("a"), 0);
    write_bool(o.key("b"), true);
    write_null(o.key("c"));
  }
  EXPECT_EQ(out, R"({"a":0,"b":true,"c":null})");
  out.clear();
  { ObjectWriter empty(out); }
  EXPECT_EQ(out, "{}");
}

}  // namespace
}  // namespace kiv::json
