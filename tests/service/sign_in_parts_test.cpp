/*
 * Checks the small functions that sign-in is built from, mostly as tables of input and expected
 * output. They decide whether an account is blocked, make the device credential, clean the
 * identity and device name, and write the login request. Randomness comes in through an interface,
 * so the credential can be compared with an exact text.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "service/account_access.h"
#include "service/device_credential.h"
#include "service/saved_account.h"
#include "service/sign_in_request.h"

namespace kiv {
namespace {

struct BlockCase {
  const char* name;
  bool allowed;
  std::optional<std::string> reason;
  std::uint64_t used;
  std::uint64_t quota;
  // Empty when the account is not blocked.
  std::optional<std::string_view> expected;
};

TEST(AccountBlockMessage, FirstMatchingRuleGivesTheText) {
  // The quota blocks as soon as used is not below it: 99 of 100 passes, 100 of 100 does not, and a
  // quota of 0 blocks with nothing used. The last row differs by one at the top of the range,
  // where a comparison in double would round both to the same number and block.
  const BlockCase cases[] = {
      // Refused access: the reason decides, compared exactly.
      {"expired", false, "expired", 0, 100, texts::kNoActivePlan},
      {"plan inactive", false, "plan_inactive", 0, 100, texts::kNoActivePlan},
      {"disabled", false, "disabled", 0, 100, texts::kAccountDisabled},
      {"quota exhausted", false, "quota_exhausted", 0, 100, texts::kQuotaExhausted},
      {"capital letters", false, "EXPIRED", 0, 100, texts::kAccountUnavailableNow},
      {"blank around", false, " expired", 0, 100, texts::kAccountUnavailableNow},
      {"other reason", false, "banned", 0, 100, texts::kAccountUnavailableNow},
      {"empty reason", false, "", 0, 100, texts::kAccountUnavailableNow},
      {"no reason", false, std::nullopt, 0, 100, texts::kAccountUnavailableNow},
      // A refusal wins over a quota that is also used up.
      {"disabled and used up", false, "disabled", 100, 100, texts::kAccountDisabled},
      // Allowed: only the quota can block, compared as unsigned 64-bit.
      {"used equals quota", true, std::nullopt, 100, 100, texts::kQuotaExhausted},
      {"used above quota", true, std::nullopt, 101, 100, texts::kQuotaExhausted},
      {"quota 0", true, std::nullopt, 0, 0, texts::kQuotaExhausted},
      {"one byte left", true, std::nullopt, 99, 100, std::nullopt},
      {"allowed, a reason is ignored", true, "expired", UINT64_MAX - 1, UINT64_MAX, std::nullopt},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.access = Access{.allowed = c.allowed, .reason = c.reason};
    session.subscription.used_bytes = c.used;
    session.subscription.quota_bytes = c.quota;
    auto block = account_block_message(session);
    if (c.expected) {
      EXPECT_EQ(block, std::string(*c.expected));
    } else {
      EXPECT_EQ(block, std::nullopt);
    }
  }
}

// Answers the same bytes whatever count is asked for, so the count is recorded and has to be
// checked separately. Without bytes each call fails.
class FixedRandom final : public platform::RandomSource {
 public:
  explicit FixedRandom(std::optional<std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  Result<std::vector<std::uint8_t>> bytes(std::size_t count) override {
    requested.push_back(count);
    if (!bytes_)
      return fail("Windows random generator failed");
    return *bytes_;
  }
  std::vector<std::size_t> requested;

 private:
  std::optional<std::vector<std::uint8_t>> bytes_;
};

TEST(DeviceCredential, Is32RandomBytesAsUnpaddedUrlSafeBase64) {
  // 0xe0..0xff: every group ends in characters the standard alphabet writes as "+" or "/".
  std::vector<std::uint8_t> bytes(32);
  // Counts from 0xe0 to exactly 0xff over the 32 elements, so no value wraps around.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0xe0});
  FixedRandom random(bytes);
  auto credential = make_device_credential(random);
  ASSERT_TRUE(credential) << credential.error();
  // The first group e0 e1 e2 splits into the 6-bit values 56, 14, 7, 34 and gives "4OHi". Ten
  // groups of three bytes make 40 characters, and the remaining fe ff make the last three, "_v8",
  // with no padding, 43 in all.
  EXPECT_EQ(*credential, "4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8");
  EXPECT_EQ(random.requested, std::vector<std::size_t>{32});

  // Without an argument the default random source is used, so only the form can be checked, and
  // that two draws differ.
  auto drawn = make_device_credential();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->size(), 43u);
  EXPECT_TRUE(is_usable_device_credential(*drawn)) << *drawn;
  EXPECT_NE(*drawn, *make_device_credential());
}

TEST(DeviceCredential, GeneratorFailureIsAnsweredUnchanged) {
  FixedRandom broken(std::nullopt);
  // The text is passed on as it came, with nothing put before or after it.
  EXPECT_EQ(make_device_credential(broken).error(), "Windows random generator failed");
}

TEST(NormalizeIdentity, TrimsTheNameAndTheBlanksAroundTheFirstHash) {
  // The text is split at the first "#" and each side is trimmed by itself: " a # b # c " becomes "
  // a " and " b # c ", then "a" and "b # c", joined as "a#b # c". Without a "#" the whole text is
  // trimmed. Empty sides are allowed, so "#" stays "#".
  const std::pair<const char*, const char*> cases[] = {
      {"  ada  ", "ada"},
      {"ada", "ada"},
      {" ada # 1 ", "ada#1"},
      {"ada\t#\n1", "ada#1"},
      // Unicode white space, not only ASCII.
      {"\u3000ada\u00a0#\u2003team\u202f", "ada#team"},
      // A further "#" stays inside the second part, with its blanks.
      {"a#b#c", "a#b#c"},
      {" a # b # c ", "a#b # c"},
      {"#", "#"},
      {" # ", "#"},
      {"ada #", "ada#"},
      {"   ", ""},
      {"", ""},
      // Blanks inside a part stay.
      {"ada lovelace # x y", "ada lovelace#x y"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_identity(input), expected) << '"' << input << '"';
  }
}

TEST(DeviceName, FirstSixtyFourCharactersTrimmedOrThePlatformFallback) {
  const std::string seventy(70, 'x');
  // 64 characters of three bytes each, then a blank: cut at characters, not bytes.
  std::string wide;
  // Makes 192 bytes from 64 characters, so a limit counted in bytes would cut after the 21st
  // character.
  for (int i = 0; i < 64; ++i)
    wide += "机";
  // Invalid UTF-8 gives the fallback for the whole name, even when a readable part comes first as
  // in "desk" with a lone lead byte. In the row with 60 letters and four blanks the cut at 64
  // drops "tail", and the trim then leaves 60.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "windows device"},
      {"", "windows device"},
      {"   \t ", "windows device"},
      {"\xff\xfe", "windows device"},
      {"desk\xc3", "windows device"},
      {"  desk-1  ", "desk-1"},
      {seventy, std::string(64, 'x')},
      {std::string(64, 'y'), std::string(64, 'y')},
      {wide + "  more", wide},
      // The cut comes before the trim: blanks that end up last are trimmed.
      {std::string(60, 'z') + "    tail", std::string(60, 'z')},
      // 64 blanks and then a name: cut, trimmed, nothing is left.
      {std::string(64, ' ') + "name", "windows device"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(device_name_from(input), expected) << input.value_or("(unset)");
  }
}

TEST(LoginRequest, IsCompactWithTheKeysInOrder) {
  // Designated initializers have to follow the declaration order, which here is also the order of
  // the keys in the text.
  LoginRequest request{.client_version = "0.2.13",
                       .device_auth = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                       .device_id = "00112233445566778899aabbccddeeff",
                       .device_name = "机\"desk\"",
                       .identity = "ada#1",
                       .password = " p\\w ",
                       .platform = "windows"};
  // Compared as text and not as parsed JSON, because key order and missing white space are part of
  // what is checked. The blanks around the password are kept, its backslash and the quotes in the
  // name are escaped, and the non-ASCII character is written as it is.
  EXPECT_EQ(
      request.serialize(),
      R"({"client_version":"0.2.13","device_auth":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
      R"("device_id":"00112233445566778899aabbccddeeff","device_name":"机\"desk\"",)"
      R"("identity":"ada#1","password":" p\\w ","platform":"windows"})");
}

}  // namespace
}  // namespace kiv
