/*
 * Checks the text made from random bytes: two lowercase hex digits a byte, in the order drawn. A
 * scripted source makes the digits predictable and can be made to fail; the system's own source is
 * checked only for length and alphabet.
 */
#include "storage/random_hex.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Hands out fixed bytes, or fails.
class ScriptedRandom final : public platform::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> pattern) : pattern_(std::move(pattern)) {}
  Result<std::vector<std::uint8_t>> bytes(std::size_t count) override {
    // An empty pattern plays the failing generator. Returning here also keeps the modulo below
    // from dividing by zero.
    if (pattern_.empty() && count > 0) {
      return fail("Windows random generator failed");
    }
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      // A short pattern repeats: 8 bytes fill 16 in two rounds, 2 bytes fill 24 in twelve.
      out[i] = pattern_[i % pattern_.size()];
    }
    return out;
  }

 private:
  std::vector<std::uint8_t> pattern_;
};

TEST(RandomHex, WritesTwoLowercaseDigitsPerByteHighHalfFirst) {
  struct Case {
    std::size_t count;
    std::vector<std::uint8_t> pattern;
    std::string expected;
  };
  // 0x0a shows that a leading zero is kept, 0xa0 that the halves are not swapped.
  const Case cases[] = {
      {0, {0x0a}, ""},
      {1, {0x0a}, "0a"},
      {1, {0xa0}, "a0"},
      {4, {0x00, 0xff, 0x7f, 0x80}, "00ff7f80"},
      {16, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef0123456789abcdef"},
      {24, {0x0f, 0xf0}, "0ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff0"},
  };
  for (const auto& c : cases) {
    ScriptedRandom random(c.pattern);
    auto hex = random_hex(c.count, random);
    ASSERT_TRUE(hex.has_value()) << c.count;
    EXPECT_EQ(*hex, c.expected) << c.count;
  }
}

TEST(RandomHex, SystemSourceGivesTwiceCountHexDigits) {
  for (const std::size_t count : {0u, 16u, 24u}) {
    auto hex = random_hex(count);
    ASSERT_TRUE(hex.has_value());
    EXPECT_EQ(hex->size(), 2 * count);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
  }
}

TEST(RandomHex, GeneratorFailureIsAnsweredUnchanged) {
  ScriptedRandom broken({});
  auto hex = random_hex(16, broken);
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(hex.error(), "Windows random generator failed");
}

}  // namespace
}  // namespace kiv
