#include "service/version.h"

#include <gtest/gtest.h>

#include "service/client_identity.h"

namespace kiv {
namespace {

struct VersionCase {
  const char* text;
  std::optional<Version> expected;
};

TEST(ParseVersion, AcceptsExactlyThreePlainDecimalParts) {
  const VersionCase cases[] = {
      {"0.2.13", Version{0, 2, 13}},
      {"10.0.0", Version{10, 0, 0}},
      {"4294967295.0.1", Version{4294967295u, 0, 1}},
      // Part count: two, four, and a trailing or doubled dot.
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..3", std::nullopt},
      {".1.2", std::nullopt},
      {"", std::nullopt},
      // Each part: no leading zero, no sign, no white space, no suffix, 32 bits.
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.00", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"1.2.99999999999999999999", std::nullopt},
      {"١.2.3", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.expected);
  }
}

TEST(ParseVersion, OrdersMajorThenMinorThenPatch) {
  EXPECT_LT(*parse_version("0.2.13"), *parse_version("0.10.0"));
  EXPECT_LT(*parse_version("0.9.99"), *parse_version("1.0.0"));
  EXPECT_LT(*parse_version("0.2.9"), *parse_version("0.2.13"));
}

// The release check compares against this version, so it must parse.
TEST(ParseVersion, TheClientsOwnVersionParses) {
  EXPECT_TRUE(parse_version(CLIENT_VERSION));
}

}  // namespace
}  // namespace kiv
