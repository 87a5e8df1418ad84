/*
 * Runs the real file operations against a temporary folder. Together they form a safe-replace
 * sequence: create a new file, write, sync and restrict it, rename it over the target, then sync
 * the folder. The other tests cover creation that must not reuse an existing name, the mode of a
 * new file and the error texts.
 */
#include "platform/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

using testing::file_bytes;
TEST(SystemFileOps, CreateNewRefusesAnythingAlreadyThere) {
  testing::TempDir dir;
  const auto file = dir.path() / "taken";
  std::ofstream(file) << "someone else's";
  const auto link = dir.path() / "dangling";
  // The link's target doesn't exist, so a create that followed it would succeed and make
  // "nowhere"; the last check rules that out.
  ASSERT_EQ(::symlink((dir.path() / "nowhere").c_str(), link.c_str()), 0);

  for (const auto& path : {file, link}) {
    auto created = system_file_ops().create_new(path);
    ASSERT_FALSE(created.has_value()) << path;
    EXPECT_EQ(created.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(file_bytes(file), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

TEST(SystemFileOps, NewFileIsOwnerOnlyEvenWithAnOpenUmask) {
  testing::TempDir dir;
  const auto file = dir.path() / "secret";
  // The umask belongs to the whole process, so it is put back before the first assertion, which
  // could otherwise leave the test with the mask still open.
  const mode_t previous = ::umask(0);
  auto created = system_file_ops().create_new(file);
  ::umask(previous);
  ASSERT_TRUE(created.has_value()) << created.error();

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask 07777 also covers the set-user, set-group and sticky bits, so none of those may be
  // set either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  system_file_ops().close(*created);
}

TEST(SystemFileOps, WriteSyncRenameReplaceTheTarget) {
  testing::TempDir dir;
  auto& ops = system_file_ops();
  const auto temporary = dir.path() / "new";
  const auto target = dir.path() / "target";
  std::ofstream(target) << "old";

  auto file = ops.create_new(temporary);
  ASSERT_TRUE(file.has_value());
  auto step = ops.write(*file, "fresh");
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->written, 5u);
  EXPECT_TRUE(ops.sync(*file).has_value());
  EXPECT_TRUE(ops.restrict(*file).has_value());
  // The handle stays open across the rename, which works on paths; the data was synced before the
  // new name takes effect.
  EXPECT_TRUE(ops.rename(temporary, target).has_value());
  ops.close(*file);
  EXPECT_TRUE(ops.sync_directory(dir.path()).has_value());

  EXPECT_EQ(file_bytes(target), "fresh");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(SystemFileOps, FailuresCarryTheSystemText) {
  testing::TempDir dir;
  auto& ops = system_file_ops();

  auto removed = ops.remove(dir.path() / "absent");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "No such file or directory (os error 2)");

  auto synced = ops.sync_directory(dir.path() / "absent");
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv::platform
