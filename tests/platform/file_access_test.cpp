/*
 * Checks that restrict_to_current_user leaves a file readable and writable by its owner alone, and
 * that it reports failure for a missing file or one owned by somebody else.
 */
#include "platform/file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv::platform {
namespace {

using testing::file_mode;
TEST(RestrictToCurrentUser, OpenFileBecomesOwnerReadWriteOnly) {
  testing::TempDir dir;
  const auto file = dir.path() / "config.json";
  std::ofstream(file) << "{}";
  // Starts from the widest mode, so both the access of others and the owner's execute bit have to
  // go.
  ASSERT_EQ(::chmod(file.c_str(), 0777), 0);

  ASSERT_TRUE(restrict_to_current_user(file).has_value());
  EXPECT_EQ(file_mode(file), 0600u);
}

TEST(RestrictToCurrentUser, MissingFileFailsWithSystemText) {
  testing::TempDir dir;
  auto result = restrict_to_current_user(dir.path() / "absent");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

// Mode 0600 on someone else's file would leave that user in control.
TEST(RestrictToCurrentUser, FileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file away needs root";
  }
  testing::TempDir dir;
  const auto file = dir.path() / "foreign";
  std::ofstream(file) << "x";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);

  // Root could change this file's mode, so the refusal has to come from comparing owners; its text
  // is a fixed constant, not a system error.
  auto result = restrict_to_current_user(file);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kProtectFailedText);
}

}  // namespace
}  // namespace kiv::platform
