/*
 * Checks on the real file system that write_core_config leaves a file with the given text, owned
 * by the caller and with mode 0600, whether or not a file stood there before, and that it reports
 * a missing folder instead of creating it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/core_start.h"
#include "core/file_helpers.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // If stat fails, the zeroed struct gives mode 0, which no expectation here accepts. The mask
  // drops the file type bits.
  return info.st_mode & 0777;
}

TEST(CoreConfigFile, IsOwnerOnlyWhetherNewOrReplaced) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  ASSERT_TRUE(write_core_config(path, R"({"secret":"a"})"));
  EXPECT_EQ(read_file(path), R"({"secret":"a"})");
  EXPECT_EQ(mode_of(path), 0600u);

  // A file left readable by others gives way to one closed off from its
  // creation.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_core_config(path, "{}"));
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(CoreConfigFile, MissingFolderGivesTheSystemText) {
  TempDir dir;
  EXPECT_EQ(write_core_config(dir.path() / "runtime" / "config.json", "{}").error(),
            "No such file or directory (os error 2)");
}

TEST(CoreConfigFile, AFileAnotherUserPutThereIsReplacedByOurOwn) {
  TempDir dir;
  const auto path = write_file(dir.path() / "config.json", "old");
  // Written in place, the file would keep that user's access to the secrets.
  if (::chown(path.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "needs root to hand the file over";
  ASSERT_TRUE(write_core_config(path, R"({"secret":"a"})"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Our user as owner shows that a new file took the old one's place.
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path), R"({"secret":"a"})");
}

}  // namespace
}  // namespace kiv
