/*
 * Checks how private folders are created and when an existing one is refused. The tests build a
 * small tree in a temporary folder, call the function and compare permission bits and error texts.
 * create_private_directories leaves existing folders as they are, while create_private_directory
 * also closes an existing last folder to others. refuse_shared_directory is the check alone, and
 * the table test expects it to agree with create_private_directory.
 */
#include "platform/directories.h"

#include <sys/stat.h>
#include <unistd.h>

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
  // mkdir's mode is cut by the process umask, chmod's is not: under umask 077 the folder would
  // start as 0700 and the check below for 0755 would fail.
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);

  ASSERT_TRUE(create_private_directories(existing).has_value());
  // Only the new child gets 0700; the existing parent must keep 0755 although it lies on the path.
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

  // The same file gives two errors: as the last component it already exists, as a parent it is not
  // a directory.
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
  // Here the parent is missing too, so the call has to create both levels.
  ASSERT_TRUE(create_private_directory(dir.path() / "new" / "app").has_value());

  EXPECT_EQ(file_mode(data), 0700u);
  EXPECT_EQ(file_mode(parent), 0755u);
  EXPECT_EQ(file_mode(dir.path() / "new" / "app"), 0700u);
  std::ofstream(dir.path() / "file") << "x";
  auto below_file = create_private_directory(dir.path() / "file" / "app");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

// A folder another user owns, or one group or others may write, may hold
// what they put there: it is refused and left as it is. One that others may
// only read is ours to close.
TEST(CreatePrivateDirectory, RefusesAFolderOthersOwnOrMayWrite) {
  testing::TempDir dir;
  const auto data = dir.path() / "app";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool refused;
    // For refused rows this equals mode, since a refusal must not change the folder; the readable
    // one goes from 0755 to 0700.
    mode_t mode_after;
  };
  const Case cases[] = {
      {"ours, others may read", ::geteuid(), 0755, false, 0700},
      {"ours, the group may write", ::geteuid(), 0770, true, 0770},
      {"ours, others may write", ::geteuid(), 0703, true, 0703},
      {"another user's, closed to others", 65534, 0700, true, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    ASSERT_EQ(::mkdir(data.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    // Only the last row changes the owner, so without root the three rows before it have already
    // been checked when the test skips.
    if (c.owner != ::geteuid() && ::chown(data.c_str(), c.owner, c.owner) != 0)
      GTEST_SKIP() << "needs root to hand the folder over";
    auto made = create_private_directory(data);
    // Runs after the creating call, so in the accepted row it sees a folder already tightened to
    // 0700.
    auto checked = refuse_shared_directory(data);
    EXPECT_EQ(made.has_value(), !c.refused);
    EXPECT_EQ(checked.has_value(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(made.error(), data.string() + " is not a private folder of this user");
      EXPECT_EQ(checked.error(), made.error());
    }
    EXPECT_EQ(file_mode(data), c.mode_after);
  }
}

// Only a folder itself is judged: nothing there, or a link, is for the
// caller to deal with.
TEST(RefuseSharedDirectory, LooksOnlyAtAFolderItself) {
  testing::TempDir dir;
  const auto shared = dir.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  // The link leads to the very folder that is refused below, so accepting the link shows that it
  // is not followed.
  std::filesystem::create_directory_symlink(shared, dir.path() / "link");
  EXPECT_TRUE(refuse_shared_directory(dir.path() / "missing"));
  EXPECT_TRUE(refuse_shared_directory(dir.path() / "link"));
  EXPECT_FALSE(refuse_shared_directory(shared));
}

}  // namespace
}  // namespace kiv::platform
