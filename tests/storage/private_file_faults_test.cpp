// Failure paths of the private-file writer, driven through its file and random
// seams: the suites run as root, so real permissions cannot make a step fail.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "storage/private_file.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using platform::FileHandle;
using platform::WriteStep;
using testing::file_bytes;
using testing::TempDir;

constexpr char kIoError[] = "Input/output error (os error 5)";

// Always draws the same bytes, so the temporary name is known in advance.
class FixedRandom final : public platform::RandomSource {
 public:
  bool broken = false;
  // Counted before the `broken` check, so a failed draw counts too.
  int draws = 0;
  Result<std::vector<std::uint8_t>> bytes(std::size_t count) override {
    ++draws;
    if (broken) {
      return fail("Windows random generator failed");
    }
    return std::vector<std::uint8_t>(count, 0x0a);
  }
};

// The writer draws 16 bytes, each written as "0a", so the name carries 32 hex digits between the
// target's name and ".tmp". The leading dot belongs to the temporary only.
std::string fixed_temporary_name(const std::string& name) {
  std::string hex;
  for (int i = 0; i < 16; ++i)
    hex += "0a";
  return "." + name + "." + hex + ".tmp";
}

// Close and remove have no value here, so the cleanup after a fault still reaches the real file
// system and the tests can look at what is left on disk.
enum class Step { None, Create, Write, Sync, Restrict, Rename, SyncDirectory };

// The real file operations, with one step made to fail and every call logged.
class FaultyOps final : public platform::FileOps {
 public:
  Step fail_at = Step::None;
  std::optional<std::size_t> max_per_write;  // take at most this many bytes per call
  bool interrupt_every_other_write = false;
  bool accept_nothing = false;
  std::vector<std::string> calls;
  std::vector<std::filesystem::path> created;
  // Permission bits of the newest created file, read before each write passes any bytes on. Stays
  // 0 when nothing was written, and becomes 0 when the file cannot be looked up.
  mode_t mode_while_writing = 0;

  Result<FileHandle> create_new(const std::filesystem::path& path) override {
    calls.push_back("create");
    if (fail_at == Step::Create)
      return fail(kIoError);
    auto file = real().create_new(path);
    // Recorded only after a real creation, so a name that was already taken does not enter the
    // list.
    if (file)
      created.push_back(path);
    return file;
  }
  // The call is logged and the mode read before any fault applies. The faults are then tried in a
  // fixed order: plain failure, nothing accepted, interruption, and last the cap on the length.
  Result<WriteStep> write(FileHandle file, std::string_view bytes) override {
    calls.push_back("write");
    if (!created.empty())
      mode_while_writing = mode_of(created.back());
    if (fail_at == Step::Write)
      return fail(kIoError);
    if (accept_nothing)
      return WriteStep{};
    // The counter moves only while the flag is set. Calls 1, 3, 5 and so on are interrupted with
    // nothing written; calls 2, 4, 6 go through.
    if (interrupt_every_other_write && (++writes_ % 2) == 1) {
      return WriteStep{.written = 0, .interrupted = true};
    }
    // Near the end fewer bytes than the cap may be left; substr then passes on just those.
    if (max_per_write)
      bytes = bytes.substr(0, *max_per_write);
    return real().write(file, bytes);
  }
  Status sync(FileHandle file) override {
    calls.push_back("sync");
    if (fail_at == Step::Sync)
      return fail(kIoError);
    return real().sync(file);
  }
  Status restrict(FileHandle file) override {
    calls.push_back("restrict");
    if (fail_at == Step::Restrict)
      return fail("无法保护临时配置");
    return real().restrict(file);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    calls.push_back("rename");
    if (fail_at == Step::Rename)
      return fail(kIoError);
    return real().rename(from, to);
  }
  void close(FileHandle file) override {
    calls.push_back("close");
    real().close(file);
  }
  Status remove(const std::filesystem::path& path) override {
    calls.push_back("remove");
    return real().remove(path);
  }
  Status sync_directory(const std::filesystem::path& directory) override {
    calls.push_back("sync_directory");
    if (fail_at == Step::SyncDirectory)
      return fail(kIoError);
    return real().sync_directory(directory);
  }

 private:
  static platform::FileOps& real() { return platform::system_file_ops(); }
  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }
  int writes_ = 0;
};

// The order of the members matters: `target` is built from `dir`, so `dir` has to be declared
// first. It is also destroyed last.
struct Fixture {
  TempDir dir;
  std::filesystem::path target = dir.path() / "settings.json";
  FaultyOps ops;
  FixedRandom random;

  // The stream is a temporary, so "old" is flushed and closed before a test begins to write.
  Fixture() { std::ofstream(target) << "old"; }
  Status write(std::string_view bytes) { return write_private_file(target, bytes, ops, random); }
};

TEST(WritePrivateFileFaults, FailedStepKeepsTargetAndRemovesOnlyOurTemporary) {
  struct Case {
    Step step;
    std::string error;
    std::vector<std::string> calls;
  };
  // Each list ends where the fault leads: a failed creation leaves nothing to close or remove,
  // while a later fault closes the handle first and then removes the temporary. The failing call
  // itself is in the list, because it is logged before it fails. The error text comes through
  // unchanged, as the restrict row with its own text shows.
  const Case cases[] = {
      {Step::Create, kIoError, {"create"}},
      {Step::Write, kIoError, {"create", "write", "close", "remove"}},
      {Step::Sync, kIoError, {"create", "write", "sync", "close", "remove"}},
      {Step::Restrict,
       "无法保护临时配置",
       {"create", "write", "sync", "restrict", "close", "remove"}},
      {Step::Rename,
       kIoError,
       {"create", "write", "sync", "restrict", "rename", "close", "remove"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.ops.fail_at = c.step;
    SCOPED_TRACE(c.calls.back());

    auto written = f.write("new");

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(f.ops.calls, c.calls);
    EXPECT_EQ(file_bytes(f.target), "old");
    EXPECT_EQ(f.dir.entries(), std::set<std::string>{"settings.json"});
  }
}

TEST(WritePrivateFileFaults, SuccessClosesAfterTheMoveThenSyncsTheDirectory) {
  Fixture f;
  ASSERT_TRUE(f.write("new").has_value());
  // The data is synced before the rename, so a crash cannot leave the target's name on bytes that
  // never reached the disk. The directory sync comes last because it is the rename that it makes
  // durable.
  EXPECT_EQ(f.ops.calls, (std::vector<std::string>{"create", "write", "sync", "restrict", "rename",
                                                   "close", "sync_directory"}));
  ASSERT_EQ(f.ops.created.size(), 1u);
  // The temporary lies in the target's own folder, so the rename stays within one directory.
  EXPECT_EQ(f.ops.created[0], f.dir.path() / fixed_temporary_name("settings.json"));
}

// The rename already put the new bytes in place; reporting a failure would
// claim the old content is still there.
TEST(WritePrivateFileFaults, FailedDirectorySyncIsNotAFailedWrite) {
  Fixture f;
  f.ops.fail_at = Step::SyncDirectory;
  ASSERT_TRUE(f.write("new").has_value());
  EXPECT_EQ(file_bytes(f.target), "new");
}

TEST(WritePrivateFileFaults, WriteThatAcceptsNothingFails) {
  Fixture f;
  // A step that takes no bytes and is not an interruption must end the write with an error;
  // repeating it would loop forever.
  f.ops.accept_nothing = true;

  auto written = f.write("new");

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "failed to write whole buffer");
  EXPECT_EQ(file_bytes(f.target), "old");
  EXPECT_EQ(f.dir.entries(), std::set<std::string>{"settings.json"});
}

TEST(WritePrivateFileFaults, InterruptedAndShortWritesAreContinued) {
  Fixture f;
  // With at most 3 bytes a call, the 20 bytes need at least 7 accepted writes (6 times 3, then 2),
  // and an interruption comes before each. A writer that resumed at the wrong offset would repeat
  // or lose characters, which the distinct ones in `content` would show.
  f.ops.interrupt_every_other_write = true;
  f.ops.max_per_write = 3;
  const std::string content = "0123456789abcdefghij";

  ASSERT_TRUE(f.write(content).has_value());
  EXPECT_EQ(file_bytes(f.target), content);
}

TEST(WritePrivateFileFaults, TemporaryIsOwnerOnlyBeforeTheFirstByte) {
  Fixture f;
  // A mask of 0 strips no permission bits, so 0600 can only come from the writer's own request.
  // The mask belongs to the whole process and is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t previous = ::umask(0);
  auto written = f.write("secret");
  ::umask(previous);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(f.ops.mode_while_writing, 0600u);
}

// Someone else's file at the temporary name is not ours to delete.
TEST(WritePrivateFileFaults, ExistingFileAtTemporaryNameIsLeftAlone) {
  Fixture f;
  const auto squatter = f.dir.path() / fixed_temporary_name("settings.json");
  std::ofstream(squatter) << "another writer's";

  auto written = f.write("new");

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "File exists (os error 17)");
  EXPECT_EQ(file_bytes(squatter), "another writer's");
  EXPECT_EQ(file_bytes(f.target), "old");
  // Creation is tried once; no remove follows, as it would delete the other writer's file.
  EXPECT_EQ(f.ops.calls, std::vector<std::string>{"create"});
}

TEST(WritePrivateFileFaults, RandomFailureTouchesNothing) {
  Fixture f;
  f.random.broken = true;

  auto written = f.write("new");

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Windows random generator failed");
  // The random bytes are drawn before the first file operation, so a failed draw has nothing to
  // undo.
  EXPECT_TRUE(f.ops.calls.empty());
}

TEST(WritePrivateFileFaults, TargetWithoutFileNameTouchesNothing) {
  TempDir dir;
  // For an empty path, "/" and a path ending in a slash, filename() is empty. For the "." and ".."
  // forms it is the dots themselves, so a test for an empty name alone would let those through.
  const std::filesystem::path targets[] = {
      "", "/", "..", ".", dir.path() / "..", dir.path() / ".", dir.path().string() + "/",
  };
  for (const auto& target : targets) {
    FaultyOps ops;
    FixedRandom random;
    auto written = write_private_file(target, "x", ops, random);
    ASSERT_FALSE(written.has_value()) << target;
    EXPECT_EQ(written.error(), "私密文件路径缺少文件名");
    EXPECT_TRUE(ops.calls.empty()) << target;
    // The name is checked before any random bytes are drawn.
    EXPECT_EQ(random.draws, 0) << target;
  }
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace kiv
