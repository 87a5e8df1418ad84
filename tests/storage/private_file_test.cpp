/*
 * Runs the private-file writer against the real file system, in a temporary folder made for each
 * test. The checks look at what is left behind: the target's exact bytes, its mode, and the
 * folder's entries, which would show a forgotten temporary. One test has readers and writers share
 * a target, to show that a replacement is seen whole or not at all. The last one covers the
 * separate call that restricts a file already there.
 */
#include "storage/private_file.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data_file.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using testing::file_bytes;
using testing::file_mode;
using testing::TempDir;

TEST(WritePrivateFile, SecondWriteReplacesFirstAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";

  ASSERT_TRUE(write_private_file(target, R"({"mode":"rule"})").has_value());
  ASSERT_TRUE(write_private_file(target, R"({"mode":"global"})").has_value());

  EXPECT_EQ(dir.entries(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(file_bytes(target), R"({"mode":"global"})");
}

TEST(WritePrivateFile, StoresEveryByteExactly) {
  TempDir dir;
  const auto target = dir.path() / "session.bin";
  // The length is given because the first byte is zero: read as a C string, the literal would end
  // there and be empty.
  std::string binary("\0\x01\xff\n\r", 5);
  // The contents go to the same target in turn, so the longer ones also replace shorter files.
  const std::string contents[] = {"", binary, std::string(3 << 20, 'x')};
  for (const auto& content : contents) {
    ASSERT_TRUE(write_private_file(target, content).has_value());
    EXPECT_EQ(file_bytes(target), content);
  }
}

// Larger, it would be a file the next start cannot read: refused before
// anything is touched, the old file kept.
TEST(WritePrivateFile, WritesOnlyWhatTheDataFileReaderTakesBack) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";
  const std::string largest(platform::kMaxDataFileBytes, 'x');
  ASSERT_TRUE(write_private_file(target, largest).has_value());
  auto read = platform::read_data_file(target, platform::Links::refuse);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(read->size(), largest.size());

  ASSERT_TRUE(write_private_file(target, "old").has_value());
  // One byte over the limit. The small "old" written just before makes it plain that the refused
  // write did not replace the target.
  auto written = write_private_file(target, largest + "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kPrivateFileTooLargeText);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(file_bytes(target), "old");
}

TEST(WritePrivateFile, ReplacedFileIsOwnerOnlyWhateverItWasBefore) {
  TempDir dir;
  const auto target = dir.path() / "device-auth.bin";
  std::ofstream(target) << "old";
  // The old file is readable by all and the mask of 0 strips nothing, so neither keeping the old
  // mode nor relying on the mask would give 0600.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const mode_t previous = ::umask(0);

  auto written = write_private_file(target, "new");
  ::umask(previous);

  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(file_mode(target), 0600u);
}

TEST(WritePrivateFile, MissingDirectoryFailsAtCreationAndLeavesNothing) {
  TempDir dir;
  auto written = write_private_file(dir.path() / "absent" / "settings.json", "{}");

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(WritePrivateFile, DirectoryAtTargetFailsTheMoveAndRemovesTemporary) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";
  // A file cannot be renamed over a directory, so this write gets as far as the move. The
  // temporary exists by then, and the check of the entries shows that it was removed again.
  std::filesystem::create_directory(target);
  std::ofstream(target / "inside") << "kept";

  auto written = write_private_file(target, "{}");

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir.entries(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(file_bytes(target / "inside"), "kept");
}

// Each version is one repeated letter with its own length, so a torn or
// mixed read shows up as a wrong letter count.
TEST(WritePrivateFile, ConcurrentWritersNeverExposeAPartialVersion) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";
  // The size gives the writer back because `round` stays far below 4096. Writer 2 in round 5
  // writes 200000 + 8192 + 5 = 208197 times 'c'; a reader computes 8197 / 4096 = 2, which is 'c' -
  // 'a'.
  auto version = [](int writer, int round) {
    return std::string(200'000 + 4096 * writer + round, static_cast<char>('a' + writer));
  };
  // Written before the threads start, so a reader finds a whole version from its first look.
  ASSERT_TRUE(write_private_file(target, version(0, 0)).has_value());

  std::atomic<bool> writing{true};
  std::atomic<int> bad_reads{0};
  std::atomic<int> failed_writes{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (writing) {
        const std::string seen = file_bytes(target);
        // The test for an empty string must come first, as front() needs a character. A size below
        // 200'000 wraps around in the unsigned subtraction to a huge number, which matches no
        // letter and so counts as a bad read.
        const bool whole = !seen.empty() &&
                           seen.find_first_not_of(seen.front()) == std::string::npos &&
                           (seen.size() - 200'000) / 4096 == std::size_t(seen.front() - 'a');
        if (!whole) {
          ++bad_reads;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round) {
        if (!write_private_file(target, version(w, round))) {
          ++failed_writes;
        }
      }
    });
  }
  for (auto& t : writers)
    t.join();
  // Cleared only after the writers have been joined, so the readers keep looking until the last
  // replacement is done. The threads only count; the checks run here once all have ended.
  writing = false;
  for (auto& t : readers)
    t.join();

  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"settings.json"});
}

TEST(RestrictFileAccess, LeavesOnlyTheOwnerReadAndWrite) {
  TempDir dir;
  const auto config = dir.path() / "config.json";
  std::ofstream(config) << "{}";
  ASSERT_EQ(::chmod(config.c_str(), 0664), 0);

  ASSERT_TRUE(restrict_file_access(config).has_value());
  EXPECT_EQ(file_mode(config), 0600u);
  EXPECT_EQ(restrict_file_access(dir.path() / "absent").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
