/*
 * Compares two text helpers with plainly computed strings: one drops terminal control sequences,
 * the other keeps a bounded tail of appended bytes.
 */
#include "platform/core_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kiv {
namespace {

TEST(StripTerminalEscapes, LeavesOnlyTheText) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Colour codes, titles ended by BEL or by ESC and a backslash, and sequences cut off by the end
  // of input all vanish; UTF-8 bytes pass unchanged.
  const Case cases[] = {
      {"\x1b[31mFATAL\x1b[0m[0000] decode config", "FATAL[0000] decode config"},
      {"\x1b[38;5;117m[1234 5ms]\x1b[0m inbound", "[1234 5ms] inbound"},
      {"\x1b]0;title\a"
       "after",
       "after"},
      {"\x1b]0;title\x1b\\after", "after"},
      {"plain \xe4\xb8\xad text", "plain \xe4\xb8\xad text"},
      {"cut at the end \x1b[3", "cut at the end "},
      {"lone \x1b", "lone "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_terminal_escapes(c.in), c.out) << c.in;
}

TEST(LogTail, KeepsExactlyTheLastBytes) {
  LogTail tail;
  std::string all;
  for (int i = 0; all.size() < 3 * LogTail::kCapacity; ++i) {
    std::string chunk(1000 + i % 37, static_cast<char>('a' + i % 26));
    tail.append(chunk);
    all += chunk;
    ASSERT_EQ(tail.bytes(), all.substr(all.size() - std::min(all.size(), LogTail::kCapacity)));
  }
  // One append larger than the whole buffer: of kCapacity + 5 bytes the first five are lost and
  // the closing 'y' stays.
  std::string huge(LogTail::kCapacity + 5, 'z');
  huge.back() = 'y';
  tail.append(huge);
  EXPECT_EQ(tail.bytes(), huge.substr(5));
}

}  // namespace
}  // namespace kiv
