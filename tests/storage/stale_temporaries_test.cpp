/*
 * Checks which files remove_stale_private_temporaries deletes from a directory. Real leftovers are
 * made by running write_private_file with CutOffOps, which passes most operations to the system
 * but fails the rename and the removal. Files with similar names, a directory and a symbolic link
 * are then added, and after the cleanup the whole listing must hold just those.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/file_ops.h"
#include "storage/private_file.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The writer cut off after creating its temporary file, as a kill would.
class CutOffOps final : public platform::FileOps {
 public:
  Result<platform::FileHandle> create_new(const fs::path& path) override {
    return real().create_new(path);
  }
  Result<platform::WriteStep> write(platform::FileHandle f, std::string_view b) override {
    return real().write(f, b);
  }
  Status sync(platform::FileHandle f) override { return real().sync(f); }
  Status restrict(platform::FileHandle f) override { return real().restrict(f); }
  // Failing here leaves the written temporary under its own name; remove fails too, so that a
  // cleanup through these operations cannot delete it.
  Status rename(const fs::path&, const fs::path&) override { return fail("killed"); }
  void close(platform::FileHandle f) override { real().close(f); }
  Status remove(const fs::path&) override { return fail("killed"); }
  Status sync_directory(const fs::path& d) override { return real().sync_directory(d); }

 private:
  static platform::FileOps& real() { return platform::system_file_ops(); }
};

const std::string kHex = "0123456789abcdef0123456789abcdef";

TEST(StaleTemporaries, OnlyTheWritersOwnLeftoversAreRemoved) {
  testing::TempDir dir;
  // What interrupted writes really leave.
  CutOffOps cut_off;
  ASSERT_FALSE(
      write_private_file(dir.path() / "settings.json", "{}", cut_off, platform::system_random()));
  ASSERT_FALSE(
      write_private_file(dir.path() / "session.bin", "blob", cut_off, platform::system_random()));
  // One leftover from each failed write; without this check the test could pass with nothing to
  // remove.
  ASSERT_EQ(dir.entries().size(), 2u);

  const std::string kept[] = {
      "settings.json",
      "notes.tmp",
      ".settings.json.tmp",
      "settings.json." + kHex + ".tmp",           // no leading dot
      "." + kHex + ".tmp",                        // no name
      ".." + kHex + ".tmp",                       // empty name
      ".a." + kHex.substr(1) + ".tmp",            // 31 digits
      ".a." + kHex + "0.tmp",                     // 33 digits
      ".a.0123456789ABCDEF0123456789abcdef.tmp",  // upper case
      ".a." + kHex + ".tmp.bak",
      ".a_" + kHex + ".tmp",
  };
  for (const auto& name : kept)
    std::ofstream(dir.path() / name) << "user's";
  // Named like ours but not a regular file: not ours.
  fs::create_directory(dir.path() / (".dir." + kHex + ".tmp"));
  // The link points at an existing regular file, so a check that followed links would take it for
  // a leftover and remove it.
  std::ofstream(dir.path() / "target") << "t";
  fs::create_symlink(dir.path() / "target", dir.path() / (".link." + kHex + ".tmp"));

  remove_stale_private_temporaries(dir.path());

  // Comparing whole sets catches both mistakes: the 14 names here must stay, and the two leftovers
  // must be gone.
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert({".dir." + kHex + ".tmp", "target", ".link." + kHex + ".tmp"});
  EXPECT_EQ(dir.entries(), expected);
}

TEST(StaleTemporaries, AMissingDirectoryIsNoFault) {
  testing::TempDir dir;
  remove_stale_private_temporaries(dir.path() / "absent");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace kiv
