#include "platform/random.h"

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

namespace kiv::platform {
namespace {

TEST(OsRandomBytes, GivesExactlyTheCountAsked) {
  for (const std::size_t count : {0u, 1u, 16u, 24u, 300u}) {
    auto bytes = os_random_bytes(count);
    ASSERT_TRUE(bytes.has_value()) << count;
    EXPECT_EQ(bytes->size(), count);
  }
}

// A large request is answered in parts; a loop that stopped after the first
// part would leave the zeroed tail in place.
TEST(OsRandomBytes, LargeRequestIsFilledToTheEnd) {
  const std::size_t count = (std::size_t{1} << 25) + 4096;
  auto bytes = os_random_bytes(count);
  ASSERT_TRUE(bytes.has_value());
  const auto tail = std::span(*bytes).last(4096);
  EXPECT_FALSE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(OsRandomBytes, TwoDrawsDiffer) {
  EXPECT_NE(os_random_bytes(16).value(), os_random_bytes(16).value());
}

}  // namespace
}  // namespace kiv::platform
