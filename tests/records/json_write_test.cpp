#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json/write.h"

namespace kiv::json {
namespace {

using namespace std::string_literals;

TEST(JsonWrite, StringEscapes) {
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

// The measure follows the writer: every byte alone, and the UTF-8 the
// writer copies, replaces or cuts short.
TEST(JsonWrite, TheWrittenSizeOfAStringIsWhatTheWriterWrites) {
  std::vector<std::string> texts = {"",
                                    "\xC3\xA9",
                                    "\xE2\x80\xA8",
                                    "\xF0\x9F\x98\x80",
                                    "\xC3",  // cut short
                                    "\xE2\x80",
                                    "\xED\xA0\x80",
                                    "\xC0\xAF",
                                    "a\xFF"
                                    "b"};
  for (int byte = 0; byte < 256; ++byte)
    texts.emplace_back(1, static_cast<char>(byte));
  for (const std::string& text : texts) {
    std::string written;
    write_string(written, text);
    EXPECT_EQ(written_string_size(text), written.size()) << ::testing::PrintToString(text);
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
