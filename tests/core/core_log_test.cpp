/*
 * Pins the text made from an exit code, the line picked out of a log, and the error log file
 * written under a data directory. The two text functions run over tables of input and expected
 * output, while the file tests call the writer on a temporary folder and look at what is on disk.
 * The writer does not create the runtime folder, so tests that expect a file create it first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/core_log.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

TEST(CoreExitText, DecimalUnlessTheTopBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  // 2147483647 is 0x7fffffff, the last code shown in decimal; one more sets the top bit and turns
  // to lowercase hex.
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
  // Blank covers U+3000 and U+00A0 as well as ASCII space. A carriage return before a line feed is
  // trimmed away, but one inside a line does not split it.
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

class ErrorLogFile : public ::testing::Test {
 protected:
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  testing::TempDir scratch_;
  // Initialised from scratch_, so it must stay declared after it.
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
  // An exact match with 0600: one group or other bit more fails it.
  EXPECT_EQ(std::filesystem::status(dir_ / "runtime" / "core-last-error.log").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto log = dir_ / "runtime" / "core-last-error.log";
  // create_symlink fails on a name that exists, so the first log has to go.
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
