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
  return info.st_mode & 0777;
}

TEST(CoreConfigFile, IsOwnerOnlyWhetherNewOrReplaced) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  ASSERT_TRUE(write_core_config(path, R"({"secret":"a"})"));
  EXPECT_EQ(read_file(path), R"({"secret":"a"})");
  EXPECT_EQ(mode_of(path), 0600u);

  // A file left readable by others is truncated and closed off before the new
  // content goes in.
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

TEST(CoreConfigFile, IsRemovedWhenTheAccessRuleFails) {
  TempDir dir;
  const auto path = write_file(dir.path() / "config.json", "old");
  // A file another user owns keeps that user's access, so the rule fails.
  if (::chown(path.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "needs root to hand the file over";
  EXPECT_EQ(write_core_config(path, R"({"secret":"a"})").error(), "无法保护临时配置");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kiv
