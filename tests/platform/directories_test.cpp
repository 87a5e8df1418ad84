#include "platform/directories.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

using testing::file_mode;
TEST(CreatePrivateDirectories, CreatesMissingParentsOwnerOnly) {
  testing::TempDir dir;
  const auto leaf = dir.path() / "data" / "kiv" / "runtime";

  ASSERT_TRUE(create_private_directories(leaf).has_value());

  EXPECT_TRUE(std::filesystem::is_directory(leaf));
  EXPECT_EQ(file_mode(dir.path() / "data"), 0700u);
  EXPECT_EQ(file_mode(dir.path() / "data" / "kiv"), 0700u);
  EXPECT_EQ(file_mode(leaf), 0700u);
}

TEST(CreatePrivateDirectories, LeavesExistingDirectoriesAlone) {
  testing::TempDir dir;
  const auto existing = dir.path() / "shared";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);

  ASSERT_TRUE(create_private_directories(existing).has_value());
  ASSERT_TRUE(create_private_directories(existing / "mine").has_value());

  EXPECT_EQ(file_mode(existing), 0755u);
  EXPECT_EQ(file_mode(existing / "mine"), 0700u);
}

TEST(CreatePrivateDirectories, FileInTheWayFailsWithSystemText) {
  testing::TempDir dir;
  const auto file = dir.path() / "plain";
  std::ofstream(file) << "x";

  auto at_file = create_private_directories(file);
  ASSERT_FALSE(at_file.has_value());
  EXPECT_EQ(at_file.error(), "File exists (os error 17)");

  auto below_file = create_private_directories(file / "child");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

TEST(CreatePrivateDirectory, TightensOnlyTheLastFolder) {
  testing::TempDir dir;
  const auto parent = dir.path() / "share";
  const auto data = parent / "app";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);

  ASSERT_TRUE(create_private_directory(data).has_value());
  ASSERT_TRUE(create_private_directory(dir.path() / "new" / "app").has_value());

  EXPECT_EQ(file_mode(data), 0700u);
  EXPECT_EQ(file_mode(parent), 0755u);
  EXPECT_EQ(file_mode(dir.path() / "new" / "app"), 0700u);
  std::ofstream(dir.path() / "file") << "x";
  auto below_file = create_private_directory(dir.path() / "file" / "app");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kiv::platform
