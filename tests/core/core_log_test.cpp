#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/core_log.h"
#include "platform/core_process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

TEST(CoreExitText, DecimalUnlessTheTopBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {137, "exit code: 137"},
      {2147483647u, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0xC0000005u, "exit code: 0xc0000005"},
      {0xFFFFFFFFu, "exit code: 0xffffffff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core_exit_text(c.code), c.text) << c.code;
}

TEST(LastLogLine, TakesTheLastLineThatIsNotBlank) {
  struct Case {
    const char* log;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"error A\r\n   \n", "error A"},
      {"first\nsecond", "second"},
      {"first\nsecond\n", "second"},
      {"  padded\t \n\n\n", "padded"},
      {"\u3000ideographic space\u3000\n\u00a0\n", "ideographic space"},
      {"inner\rreturn\n", "inner\rreturn"},
      {"", std::nullopt},
      {" \t\r\n \n\u3000", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_log_line(c.log), c.line) << c.log;
}

TEST(StripTerminalEscapes, LeavesOnlyTheText) {
  struct Case {
    const char* in;
    const char* out;
  };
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
  std::string huge(LogTail::kCapacity + 5, 'z');
  huge.back() = 'y';
  tail.append(huge);
  EXPECT_EQ(tail.bytes(), huge.substr(5));
}

class ErrorLogFile : public ::testing::Test {
 protected:
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  testing::TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(ErrorLogFile, HoldsStatusLineFeedAndLogWithNothingAdded) {
  std::filesystem::create_directories(dir_ / "runtime");
  std::ofstream(dir_ / "runtime" / "core-last-error.log") << "an older and much longer log";
  write_core_error_log(dir_, "exit code: 1", "fatal error: x\nno final feed");
  EXPECT_EQ(read(dir_ / "runtime" / "core-last-error.log"),
            "exit code: 1\nfatal error: x\nno final feed");
}

TEST_F(ErrorLogFile, IsOwnerOnlyAndNeverWrittenThroughALink) {
  std::filesystem::create_directories(dir_ / "runtime");
  write_core_error_log(dir_, "exit code: 1", "log");
  EXPECT_EQ(std::filesystem::status(dir_ / "runtime" / "core-last-error.log").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto log = dir_ / "runtime" / "core-last-error.log";
  std::filesystem::remove(log);
  std::ofstream(dir_ / "elsewhere") << "theirs";
  std::filesystem::create_symlink(dir_ / "elsewhere", log);
  write_core_error_log(dir_, "exit code: 1", "log");
  EXPECT_EQ(read(dir_ / "elsewhere"), "theirs");
}

TEST_F(ErrorLogFile, MissingRuntimeFolderIsIgnored) {
  write_core_error_log(dir_, "exit code: 1", "log");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "runtime"));
}

}  // namespace
}  // namespace kiv
