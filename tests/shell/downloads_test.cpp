/*
 * Checks the steps a page's download goes through: judging its address, reducing the suggested
 * name to a plain one, preparing the folder, moving the finished file into place and reporting the
 * outcome. Addresses, names and reports are tested as tables of text in and text out, while the
 * functions that touch the disk run in a fresh temporary folder for each test. The save's id links
 * both ends: it is read from the address and comes back in the report.
 */
#include "shell/downloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace kiv::shell {
namespace {

TEST(Downloads, OnlyThePagesOwnInMemoryFilesAreTaken) {
  struct Case {
    std::string_view url;
    bool own;
  };
  // A prefix check on the origin alone would accept both localhost.evil and the bare origin, so
  // the cases demand a slash and a path after it.
  const std::string_view origin = "kiv://localhost";
  // The first element spells out Case so that the braced list has a type; the others can then be
  // bare braces.
  for (const Case& c : {
           Case{"blob:kiv://localhost/5f0c2e4a-1b7d-4c1e-9a53-0e7c1f2d3b4a", true},
           {"blob:kiv://localhost.evil/5f0c", false},  // another host that starts alike
           {"blob:kiv://localhost", false},
           {"blob:https://example.com/5f0c", false},
           {"kiv://localhost/index.html", false},
           {"https://kiv://localhost/x", false},
           {"data:text/plain,hi", false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_own_blob_url(c.url, origin), c.own);
  }
}

TEST(Downloads, SuggestedNamesBecomePlainBaseNames) {
  struct Case {
    std::string_view suggested;
    std::string_view name;
  };
  // Case holds only views, so the fallback and the overlong name need strings that outlive the
  // loop.
  const std::string fallback(kFallbackDownloadName);
  const std::string overlong(201, 'a');
  // U+0085 is the two bytes c2 85, and both go. A lone ff is not valid UTF-8 and costs the whole
  // name, not just that byte. A name of 201 bytes is replaced and not shortened.
  for (const Case& c : {
           Case{"hy2-diagnostics.txt", "hy2-diagnostics.txt"},
           {"报告 v2.txt", "报告 v2.txt"},
           // Separators of either kind: only what follows the last one.
           {"../../x", "x"},
           {"a/b", "b"},
           {"/etc/passwd", "passwd"},
           {"..\\..\\win.ini", "win.ini"},
           // Control characters (C0, DEL, C1) go; the rest stays.
           {"a\nb\tc\x7f.txt", "abc.txt"},
           {"na\xc2\x85me.txt", "name.txt"},
           // Nothing usable left: the fallback.
           {"", fallback},
           {"..", fallback},
           {".", fallback},
           {"dir/", fallback},
           {"  \n ", fallback},
           {"bad\xff.txt", fallback},
           {overlong, fallback},
       }) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(plain_download_name(c.suggested), c.name);
  }
}

TEST(Downloads, NumbersGoBeforeTheLastExtension) {
  // Only the last dot splits the name, so archive.tar.gz keeps ".tar" in front of the number. A
  // dot at the very start begins no extension, so .hidden gets its number at the end.
  EXPECT_EQ(numbered_name("hy2-diagnostics.txt", 1), "hy2-diagnostics (1).txt");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_name(".hidden", 1), ".hidden (1)");
}

// Gives each test a folder of its own under /tmp and removes it with its contents afterwards.
// part() plays the finished download that waits to be moved.
class MoveWithoutReplacing : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kiv-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call writes the same .part path, so a test must move one file away before it asks for the
  // next.
  std::filesystem::path part(std::string_view content) {
    auto path = dir_ / ".part";
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path) << content;
    return path;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};

TEST_F(MoveWithoutReplacing, TakesTheNextFreeNumberAndLeavesEveryFileAsItWas) {
  // With this name taken beforehand, the first move gets r.txt, the second finds r.txt and r
  // (1).txt occupied and gets r (2).txt, and the third goes on to r (3).txt.
  std::ofstream(dir_ / "r (1).txt") << "taken by the user";
  auto first = move_without_replacing(part("one"), dir_, "r.txt");
  auto second = move_without_replacing(part("two"), dir_, "r.txt");
  auto third = move_without_replacing(part("three"), dir_, "r.txt");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, dir_ / "r.txt");
  EXPECT_EQ(*second, dir_ / "r (2).txt");
  EXPECT_EQ(*third, dir_ / "r (3).txt");
  EXPECT_EQ(read(dir_ / "r.txt"), "one");
  EXPECT_EQ(read(dir_ / "r (1).txt"), "taken by the user");
  EXPECT_EQ(read(dir_ / "r (3).txt"), "three");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".part"));
}

TEST_F(MoveWithoutReplacing, ADanglingLinkCountsAsTaken) {
  // exists() follows links and would call this name free. The number must advance to 1, and
  // nothing may be written through the link to its target.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "r.txt");
  auto placed = move_without_replacing(part("one"), dir_, "r.txt");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, dir_ / "r (1).txt");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "r.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

TEST_F(MoveWithoutReplacing, AMissingFolderFailsWithTheSystemsText) {
  auto placed = move_without_replacing(part("one"), dir_ / "gone", "r.txt");
  ASSERT_FALSE(placed);
  // Error 2 is ENOENT. The .part file must still be there afterwards, so a failed move does not
  // lose the download.
  EXPECT_NE(placed.error().find("os error 2"), std::string::npos) << placed.error();
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".part"));
}

using DownloadFolder = MoveWithoutReplacing;

TEST_F(DownloadFolder, IsMadeWhenMissingAndAnythingElseInItsPlaceIsNamedForWhatItIs) {
  std::ofstream(dir_ / "plain") << "a file where the download folder belongs";
  struct Case {
    std::string name;
    std::filesystem::path folder;
    std::string error;  // empty: the folder is there afterwards
  };
  // The expected messages contain the temporary folder's path, so they are put together at run
  // time.
  const std::string plain = (dir_ / "plain").string();
  for (const Case& c : {
           Case{"missing, with its parents", dir_ / "new" / "Downloads", ""},
           {"already there", dir_, ""},
           {"a regular file", dir_ / "plain", "the download folder " + plain + " is not a folder"},
           {"below a regular file", dir_ / "plain" / "Downloads",
            "the download folder " + plain +
                "/Downloads cannot be made: Not a directory (os error 20)"},
       }) {
    SCOPED_TRACE(c.name);
    const Status prepared = prepare_download_folder(c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(prepared.has_value());
      EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error(), c.error);
    }
  }
}

TEST(Downloads, ThePageHearsTheNameWrittenOrTheCauseWithItsSavesId) {
  struct Case {
    const char* name;
    Result<std::string> outcome;
    std::string_view id;
    std::string json;
  };
  // The text is compared exactly, so key order counts: failed before id before saved. An empty id
  // leaves its key out, and the invalid byte ff becomes U+FFFD, the bytes ef bf bd.
  for (const Case& c : {
           Case{"saved", Result<std::string>("hy2-diagnostics (1).txt"), "k3f9-2",
                R"({"id":"k3f9-2","saved":"hy2-diagnostics (1).txt"})"},
           {"failed", fail("the download folder /home/u/Downloads is not a folder"), "k3f9-3",
            R"({"failed":"the download folder /home/u/Downloads is not a folder","id":"k3f9-3"})"},
           // What an address without an id gives: nobody's save to name.
           {"refused, without an id", fail("the download was refused: not a file of the page"), "",
            R"({"failed":"the download was refused: not a file of the page"})"},
           // A folder's name need not be UTF-8; the payload still is.
           {"a cause that is not UTF-8", fail("the download folder /tmp/\xff is not a folder"), "a",
            "{\"failed\":\"the download folder /tmp/\xef\xbf\xbd is not a folder\",\"id\":\"a\"}"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download_outcome_json(c.outcome, c.id), c.json);
  }
}

// The id travels in the address the page downloads, so each outcome names
// its own save whatever order the downloads end in.
TEST(Downloads, TheSavesIdIsTakenFromTheAddresssFragment) {
  struct Case {
    std::string_view url;
    std::string_view id;
  };
  // 64 characters is the longest id taken; the checks after the loop add one more to show that 65
  // give none.
  const std::string longest(64, 'f');
  const std::string_view blob = "blob:kiv://localhost/5f0c2e4a-1b7d-4c1e-9a53-0e7c1f2d3b4a";
  // Letters, digits, '-' and '_' pass. One other character voids the whole id instead of cutting
  // it short, so "#a#b" gives nothing and not "a".
  for (const Case& c : {
           Case{"blob:kiv://localhost/5f0c2e4a-1b7d-4c1e-9a53-0e7c1f2d3b4a#9c41e0d2a7b35f18-17",
                "9c41e0d2a7b35f18-17"},
           {"blob:kiv://localhost/5f0c#A_z-0", "A_z-0"},
           // A refused address still names the save it was asked for by.
           {"kiv://localhost/index.html#9c41-3", "9c41-3"},
           {blob, ""},
           {"blob:kiv://localhost/5f0c#", ""},
           {"blob:kiv://localhost/5f0c#a#b", ""},
           {"blob:kiv://localhost/5f0c#a b", ""},
           {"blob:kiv://localhost/5f0c#a%22", ""},
           {"blob:kiv://localhost/5f0c#\xc3\xa9", ""},
           {"", ""},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(download_save_id(c.url), c.id);
  }
  EXPECT_EQ(download_save_id(std::string(blob) + "#" + longest), longest);
  EXPECT_EQ(download_save_id(std::string(blob) + "#" + longest + "f"), "");
}

}  // namespace
}  // namespace kiv::shell
