/*
 * Checks how an update notice is stored beside a client version and how strictly it is read back.
 * One table feeds whole JSON texts to StoredUpdateNotice::deserialize and looks at acceptance
 * alone. The tests after it pin the written bytes, a round trip through writer and reader, and the
 * inner UpdateNotice on its own, including the error text for a stray key.
 */
#include <gtest/gtest.h>

#include <string>

#include "record_test_support.h"
#include "records/update_notice.h"

namespace kiv {
namespace {

using testing::ReadCase;

// In this raw string \n stays a backslash and an n, so the reader meets a JSON escape and not a
// bare line feed, which JSON forbids inside a text.
const std::string kNotice =
    R"({"version":"0.3.0","mandatory":true,"notes":"修复\n","url":"https://dl.example/x.exe"})";

// Wraps a notice in the stored object. extra goes in after the notice value and before the closing
// brace, so it has to bring its own comma: ,"savedAt":1 becomes a third top-level key.
std::string stored(const std::string& notice, const std::string& extra = "") {
  return R"({"clientVersion":"0.2.13","notice":)" + notice + extra + "}";
}

TEST(StoredUpdateNotice, ReaderTable) {
  // Keys may change order, or give way to arrays read by position, but the set must be exact: a
  // missing, extra, repeated or null member is refused, and so is a second value after the first.
  const ReadCase cases[] = {
      {"as written", stored(kNotice), true},
      {"trailing line feed", stored(kNotice) + "\n", true},
      {"keys in another order",
       R"({"notice":{"url":"u","notes":"n","mandatory":false,"version":"v"},"clientVersion":"c"})",
       true},
      {"empty texts", stored(R"({"version":"","mandatory":true,"notes":"","url":""})"), true},
      {"extra top-level key", stored(kNotice, R"(,"savedAt":1)"), false},
      {"extra key inside notice",
       stored(R"({"version":"v","mandatory":true,"notes":"n","url":"u","x":null})"), false},
      {"key in another letter case", R"({"ClientVersion":"0.2.13","notice":)" + kNotice + "}",
       false},
      {"mandatory as string", stored(R"({"version":"v","mandatory":"true","notes":"n","url":"u"})"),
       false},
      {"mandatory null", stored(R"({"version":"v","mandatory":null,"notes":"n","url":"u"})"),
       false},
      {"url missing", stored(R"({"version":"v","mandatory":true,"notes":"n"})"), false},
      {"notice missing", R"({"clientVersion":"0.2.13"})", false},
      {"clientVersion null", R"({"clientVersion":null,"notice":)" + kNotice + "}", false},
      {"version twice",
       stored(R"({"version":"v","version":"v","mandatory":true,"notes":"n","url":"u"})"), false},
      {"array forms", R"(["0.2.13",["v",true,"n","u"]])", true},
      {"notice array of three", R"(["0.2.13",["v",true,"n"]])", false},
      {"stored array of one", R"(["0.2.13"])", false},
      {"second value", stored(kNotice) + "{}", false},
  };
  for (const auto& c : cases) {
    auto read = StoredUpdateNotice::deserialize(c.json);
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

TEST(StoredUpdateNotice, WrittenFormReadsBackToTheSameBytes) {
  const StoredUpdateNotice notice{"0.2.13", {"0.3.0", true, "修复\n\"引号\"", "https://dl/x"}};
  const std::string bytes = notice.serialize();
  EXPECT_EQ(bytes, R"({"clientVersion":"0.2.13","notice":{"version":"0.3.0","mandatory":true,)"
                   R"("notes":"修复\n\"引号\"","url":"https://dl/x"}})");
  auto back = StoredUpdateNotice::deserialize(bytes);
  // Stops here on a failed read, since the lines below dereference back.
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, notice);
  EXPECT_EQ(back->serialize(), bytes);
}

TEST(UpdateNotice, WrittenFormAndStrictReader) {
  std::string out;
  UpdateNotice{"1", false, "", "u"}.serialize(out);
  EXPECT_EQ(out, R"({"version":"1","mandatory":false,"notes":"","url":"u"})");
  EXPECT_TRUE(UpdateNotice::deserialize(testing::parse(out)));
  auto extra = UpdateNotice::deserialize(
      testing::parse(R"({"version":"1","x":1,"mandatory":false,"notes":"","url":"u"})"));
  ASSERT_FALSE(extra.has_value());
  // Names the stray key and the keys the notice takes.
  EXPECT_EQ(
      extra.error(),
      "UpdateNotice.x: unknown field, expected one of `version`, `mandatory`, `notes`, `url`");
}

}  // namespace
}  // namespace kiv
