/*
 * Checks that os_error_text gives the system's description followed by the code in parentheses,
 * and keeps the code when the number is unknown.
 */
#include "common/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(OsError, DescriptionThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(OsError, UnknownCodeStillCarriesTheNumber) {
  const std::string text = os_error_text(99999);
  EXPECT_TRUE(text.ends_with(" (os error 99999)")) << text;
}

}  // namespace
}  // namespace kiv
