/*
 * Exercises saving, loading and removing a session and a device credential on real files in a
 * temporary folder of its own for each test. Two key-file protectors stand for two users, so a
 * blob made by one can be offered to the other. The load tests place something at the expected
 * path, call the loader, then check both the answer and that the disk is unchanged. The persist
 * tests build on the same fixture and check the order session first, settings second, with the
 * session undone when the settings fail. FaultyFiles makes chosen steps of that sequence fail,
 * including the undoing itself.
 */
#include "service/saved_account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <fstream>
#include <iterator>
#include <random>

#include "platform/linux/key_file_protector.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about presence ask fs::exists or symlink_status as well.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates whatever regular file is there, so a shorter text leaves no tail of the previous one.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The token is the only part that varies, so two samples with different tokens are enough to tell
// which session ended up on disk.
Session sample_session(std::string token) {
  Session s;
  s.account.display_name = "Ada";
  s.subscription.used_bytes = 5;
  s.subscription.quota_bytes = 500;
  s.connection.server = "node.example:443";
  s.connection.auth = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  s.connection.tls.sni = "node.example";
  s.connection.node_id = "n1";
  s.connection.config_version = 2;
  s.account_session = AccountSession{std::move(token), "2025-01-01"};
  s.migration.claimed = true;
  return s;
}

class SavedAccountTest : public ::testing::Test {
 protected:
  // Creates only the data folder. TearDown removes the whole root, which takes the key paths and
  // any planted file outside the data folder with it.
  void SetUp() override { fs::create_directories(data_dir()); }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data_dir() const { return root_ / "data"; }
  fs::path session_file() const { return data_dir() / "session.bin"; }
  fs::path device_file() const { return data_dir() / "device-auth.bin"; }
  // Uses EXPECT because ASSERT needs a function that returns void. When protecting fails the test
  // is marked failed but goes on with an empty blob.
  std::string protect(std::string_view plain, const platform::DataProtector& p) const {
    auto blob = p.protect_data(plain);
    EXPECT_TRUE(blob);
    return blob.value_or("");
  }

  // The process id and a random number keep test processes that run at the same time out of each
  // other's folders. This must stay declared before the protectors, whose initializers read it.
  fs::path root_ = fs::temp_directory_path() / ("kiv-saved-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(std::random_device{}()));
  // The key paths lie beside data_dir(), not in it, so a test can wipe the data folder and still
  // unprotect what it writes afterwards.
  platform::KeyFileProtector protector_{root_ / "keys-of-user"};
  platform::KeyFileProtector other_user_{root_ / "keys-of-other-user"};
};

TEST_F(SavedAccountTest, SavedSessionLoadsBack) {
  Session saved = sample_session("tok");
  ASSERT_TRUE(save_session(protector_, data_dir(), saved));
  EXPECT_EQ(read_bytes(session_file()).find("tok"), std::string::npos);  // not in the clear
  auto loaded = load_session(protector_, data_dir());
  // The answer has two layers: the outer result says whether loading worked, the inner optional
  // whether there was a session. Both are checked before the double dereference below.
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  EXPECT_TRUE(Session::eq(**loaded, saved));
}

TEST_F(SavedAccountTest, MissingSessionFileIsNoSessionAndCreatesNothing) {
  auto loaded = load_session(protector_, data_dir());
  // A missing file is a success with an empty optional, not an error, which keeps "never signed
  // in" apart from "cannot be read".
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(fs::exists(session_file()));
}

// Each failure keeps session.bin byte for byte: the messages promise so.
TEST_F(SavedAccountTest, FailedLoadsAnswerTheirMessageAndKeepTheFile) {
  const std::string plain_session = sample_session("tok").serialize();
  std::string tampered = protect(plain_session, protector_);
  // XOR with a nonzero mask changes the byte whatever its value, and the length stays the same, so
  // only the altered content can make the load fail.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
  struct Case {
    const char* name;
    // Puts the object under test at the session path. It runs after that path has been cleared,
    // and captures locals by reference, so those must outlive the loop.
    std::function<void()> place;
    std::string_view message;
  };
  // The three messages mark how far a load gets. Unreadable: what stands at the path is not a
  // plain file of accepted size. Locked: the bytes were read but could not be unprotected, which
  // includes plain JSON. Unparsable: the blob was unprotected but its text is not a complete
  // session.
  const Case cases[] = {
      {"a folder where the file belongs",
       [&] {
         // The file inside gives the later check something to find, so a load that emptied or
         // recreated the folder would be noticed.
         fs::create_directory(session_file());
         write_bytes(session_file() / "inside", "x");
       },
       texts::kSessionUnreadable},
      {"protected for another user",
       [&] { write_bytes(session_file(), protect(plain_session, other_user_)); },
       texts::kSessionLocked},
      {"tampered", [&] { write_bytes(session_file(), tampered); }, texts::kSessionLocked},
      {"plain JSON", [&] { write_bytes(session_file(), plain_session); }, texts::kSessionLocked},
      {"protected object without connection",
       [&] {
         write_bytes(session_file(),
                     protect(R"({"account":{"display_name":"x"},"subscription":{}})", protector_));
       },
       texts::kSessionUnparsable},
      {"protected text that is not JSON",
       [&] { write_bytes(session_file(), protect("not json", protector_)); },
       texts::kSessionUnparsable},
      // Whatever stands there is neither waited on nor read whole into memory.
      {"a FIFO", [&] { ::mkfifo(session_file().c_str(), 0600); }, texts::kSessionUnreadable},
      {"larger than 4 MiB",
       [&] {
         // resize_file needs an existing file, so an empty one is made first and then extended to
         // 4194305 bytes, one more than 4 MiB, without writing that much data.
         write_bytes(session_file(), "");
         fs::resize_file(session_file(), 4 * 1024 * 1024 + 1);
       },
       texts::kSessionUnreadable},
      // A secret is never read through a link, even to a valid blob.
      {"a link to a valid session",
       [&] {
         // The blob is valid for the very protector that loads it, so the link is the only reason
         // left for a refusal.
         write_bytes(root_ / "planted", protect(plain_session, protector_));
         fs::create_symlink(root_ / "planted", session_file());
       },
       texts::kSessionUnreadable},
  };
  ASSERT_TRUE(protector_.protect_data("make the key"));
  for (const Case& c : cases) {
    // Clears whatever the previous case left, be it folder, FIFO or file. For a link it removes
    // the link itself and not its target.
    fs::remove_all(session_file());
    c.place();
    // Looks at the entry itself: following the link would report a regular file. Only regular
    // files are read for the comparison, because opening the FIFO for reading here would block the
    // test.
    const auto type = fs::symlink_status(session_file()).type();
    std::string before = type == fs::file_type::regular ? read_bytes(session_file()) : "";

    // Loading on its own thread turns a load that blocks on the FIFO into a failed case instead of
    // a test run that hangs.
    auto loading =
        std::async(std::launch::async, [&] { return load_session(protector_, data_dir()); });
    if (loading.wait_for(10s) != std::future_status::ready) {
      // This must come before FAIL returns: the future of std::async waits for its thread when
      // destroyed, so a load still blocked would hang the test at that point. Opening the FIFO for
      // writing and closing it gives the reader its end of file.
      write_bytes(session_file(), "");  // lets the blocked read end
      FAIL() << c.name << ": the load waited";
    }
    auto loaded = loading.get();
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.message) << c.name;
    // Compares the kind of entry first, so a link replaced by a regular copy is caught even if the
    // bytes would match.
    ASSERT_EQ(fs::symlink_status(session_file()).type(), type) << c.name;
    if (type == fs::file_type::regular) {
      EXPECT_EQ(read_bytes(session_file()), before) << c.name;
    } else if (type == fs::file_type::directory) {
      EXPECT_EQ(read_bytes(session_file() / "inside"), "x") << c.name;
    } else if (type == fs::file_type::symlink) {
      EXPECT_EQ(fs::read_symlink(session_file()), root_ / "planted") << c.name;
    }
  }
}

TEST_F(SavedAccountTest, RemovingTheSessionFile) {
  EXPECT_TRUE(remove_session_file(data_dir()));  // missing counts as removed
  ASSERT_TRUE(save_session(protector_, data_dir(), sample_session("tok")));
  EXPECT_TRUE(remove_session_file(data_dir()));
  EXPECT_FALSE(fs::exists(session_file()));

  // An empty folder is the telling case, since a plain fs::remove would delete it. Here the
  // removal has to be refused and the folder has to stay.
  fs::create_directory(session_file());
  auto removed = remove_session_file(data_dir());
  ASSERT_FALSE(removed);
  // Only the opening of the error number is matched, because the number and its text depend on the
  // system.
  EXPECT_THAT(removed.error(), ::testing::HasSubstr("(os error "));
  EXPECT_TRUE(fs::is_directory(session_file()));
}

TEST_F(SavedAccountTest, DeviceCredentialUsability) {
  // Seven times "Az09-_" plus one "A" makes 43 characters and covers capitals, small letters,
  // digits and both URL-safe signs. 43 is the length of 32 bytes in unpadded base64: 256 bits at 6
  // bits a character, rounded up.
  const std::string good = "Az09-_Az09-_Az09-_Az09-_Az09-_Az09-_Az09-_A";
  ASSERT_EQ(good.size(), 43u);
  struct Case {
    const char* name;
    std::string bytes;
    bool usable;
  };
  // Most refused rows swap one character and keep 43 bytes, so the length cannot be what refuses
  // them. The rows with 42 and 44 characters, the line feed and the empty text break the length.
  const Case cases[] = {
      {"43 URL-safe characters", good, true},
      {"followed by a line feed", good + "\n", false},
      {"with a plus", "+" + good.substr(1), false},
      {"with a slash", good.substr(0, 42) + "/", false},
      {"with padding", good.substr(0, 42) + "=", false},
      {"42 characters", good.substr(0, 42), false},
      {"44 characters", good + "A", false},
      {"leading blank", " " + good.substr(1), false},
      {"invalid UTF-8", good.substr(0, 42) + "\xff", false},
      {"empty", "", false},
  };
  ASSERT_TRUE(protector_.protect_data("make the key"));
  for (const Case& c : cases) {
    EXPECT_EQ(is_usable_device_credential(c.bytes), c.usable) << c.name;
    // Unusable texts are protected as properly as the good one, so a refusal below comes from the
    // check of the content and not from a blob that cannot be opened.
    std::string blob = protect(c.bytes, protector_);
    write_bytes(device_file(), blob);
    auto read = read_device_auth(protector_, data_dir());
    EXPECT_EQ(read, c.usable ? std::optional<std::string>(c.bytes) : std::nullopt) << c.name;
    EXPECT_EQ(read_bytes(device_file()), blob) << c.name;  // left as it is
  }
}

TEST_F(SavedAccountTest, DeviceCredentialFile) {
  const std::string credential = "A1j9W7l6V7o8I0f9X6n7M5x8D4s7L8b2G6s0D7z9Q0h";
  // Unlike load_session, this reader has a single answer for every obstacle tried here: missing
  // file, other user and link all give nullopt, with no message.
  EXPECT_EQ(read_device_auth(protector_, data_dir()), std::nullopt);  // missing

  ASSERT_TRUE(write_device_auth(protector_, data_dir(), credential));
  EXPECT_EQ(read_device_auth(protector_, data_dir()), credential);
  EXPECT_EQ(read_device_auth(other_user_, data_dir()), std::nullopt);
  // A credential that this user cannot open may still belong to another one, so the failed read
  // must leave the file in place.
  EXPECT_TRUE(fs::exists(device_file()));

  // A secret is never read through a link, even to a valid blob.
  fs::rename(device_file(), root_ / "planted");
  // The planted file is the blob that was read successfully a moment ago, moved aside, so only the
  // link differs.
  fs::create_symlink(root_ / "planted", device_file());
  EXPECT_EQ(read_device_auth(protector_, data_dir()), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(device_file()));

  remove_device_auth(data_dir());
  // Asks about the link itself. fs::exists on the path would follow it, and a dangling link would
  // then pass as removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(device_file())));
  remove_device_auth(data_dir());  // missing: nothing happens
  fs::create_directory(device_file());
  write_bytes(device_file() / "inside", "x");
  remove_device_auth(data_dir());  // cannot be removed: ignored
  EXPECT_TRUE(fs::is_directory(device_file()));
}

// Lets one step of the real files fail with a given text.
class FaultyFiles : public AccountFiles {
 public:
  FaultyFiles(const platform::DataProtector& p, fs::path dir) : real_(p, std::move(dir)) {}

  Status save_session(const Session& s) override {
    // Counts from 1 and counts failed calls too, so the default 0 never matches. An injected
    // failure returns before the real files are called, which leaves the disk as it was.
    if (++session_saves_ == fail_session_save_at)
      return fail("session write failed");
    return real_.save_session(s);
  }
  Status save_settings(const Settings& s) override {
    if (fail_settings)
      return fail("settings write failed");
    return real_.save_settings(s);
  }
  Status remove_session_file() override {
    if (fail_remove)
      return fail("remove failed");
    return real_.remove_session_file();
  }

  int fail_session_save_at = 0;  // 1: the new session, 2: the rollback
  bool fail_settings = false;
  bool fail_remove = false;

 private:
  DataDirAccountFiles real_;
  int session_saves_ = 0;
};

class PersistAccountStateTest : public SavedAccountTest {
 protected:
  // A failed load also comes back as nullopt, like a missing file, but it has already marked the
  // test as failed by then.
  std::optional<Session> loaded() {
    auto l = load_session(protector_, data_dir());
    EXPECT_TRUE(l);
    return l.value_or(std::nullopt);
  }
  fs::path settings_file() const { return data_dir() / "settings.json"; }

  Session previous_ = sample_session("old");
  Session next_ = sample_session("new");
  Settings settings_ = Settings::defaults("00112233445566778899aabbccddeeff");
};

TEST_F(PersistAccountStateTest, SavesSessionAndSettingsTogether) {
  ASSERT_TRUE(persist_account_state(protector_, data_dir(), std::nullopt, next_, settings_));
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(Session::eq(*loaded(), next_));
  // The settings file is compared byte for byte with the serializer's text, so added white space
  // or a reordered key would fail.
  EXPECT_EQ(read_bytes(settings_file()), settings_to_json(settings_));
}

TEST_F(PersistAccountStateTest, UnwritableSettingsRollTheSessionBack) {
  // A non-empty folder where settings.json belongs: the writer cannot replace it.
  fs::create_directory(settings_file());
  write_bytes(settings_file() / "inside", "x");

  // First sign-in: no previous session, so session.bin goes away again.
  auto first = persist_account_state(protector_, data_dir(), std::nullopt, next_, settings_);
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), ::testing::StartsWith(texts::kSelectionNotSaved));
  // Requires that something follows the fixed text without pinning it, since the cause is worded
  // by the writer and the system.
  EXPECT_GT(first.error().size(), texts::kSelectionNotSaved.size());  // the writer's cause
  EXPECT_FALSE(fs::exists(session_file()));

  // With a previous session, session.bin holds it again, not the new one.
  ASSERT_TRUE(save_session(protector_, data_dir(), previous_));
  // The previous session passed in is what the rollback writes back, so it has to match what is on
  // disk at the time of the call.
  auto later = persist_account_state(protector_, data_dir(), previous_, next_, settings_);
  ASSERT_FALSE(later);
  EXPECT_THAT(later.error(), ::testing::StartsWith(texts::kSelectionNotSaved));
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(Session::eq(*loaded(), previous_));
}

TEST_F(PersistAccountStateTest, FailingStepsAnswerTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(FaultyFiles&)> arrange;
    bool with_previous;
    std::string message;
    std::optional<std::string> token_on_disk;  // none: no session.bin
  };
  // When the undoing fails too, the text joins both causes in the order they happened: first the
  // settings failure, then a full-width semicolon, then the rollback failure.
  const std::string prefix(texts::kSelectionNotSavedRollbackFailed);
  // The token on disk shows where each run stopped. Failing save 1 leaves "old" untouched. Failing
  // the settings and save 2 leaves "new", because save 1 had gone through and the rollback had
  // not. Without a previous session the rollback is a removal, and when that fails "new" stays as
  // well.
  const Case cases[] = {
      {"new session not saved", [](FaultyFiles& f) { f.fail_session_save_at = 1; }, true,
       std::string(texts::kAccountNotSaved), "old"},
      {"rollback to the previous session fails",
       [](FaultyFiles& f) {
         f.fail_settings = true;
         f.fail_session_save_at = 2;
       },
       true, prefix + "settings write failed；session write failed", "new"},
      {"removal after a first sign-in fails",
       [](FaultyFiles& f) {
         f.fail_settings = true;
         f.fail_remove = true;
       },
       false, prefix + "settings write failed；remove failed", "new"},
  };
  for (const Case& c : cases) {
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    if (c.with_previous) {
      // Saved directly and not through FaultyFiles, so this write does not count and save 1 is
      // still the one made by persist_account_state.
      ASSERT_TRUE(save_session(protector_, data_dir(), previous_));
    }
    FaultyFiles files(protector_, data_dir());
    c.arrange(files);
    std::optional<Session> previous = c.with_previous ? std::optional(previous_) : std::nullopt;

    auto status = persist_account_state(files, previous, next_, settings_);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(settings_file())) << c.name;
    auto on_disk = loaded();
    // Stops here when presence differs, because the comparison below dereferences both sides.
    ASSERT_EQ(on_disk.has_value(), c.token_on_disk.has_value()) << c.name;
    if (on_disk) {
      EXPECT_EQ(on_disk->account_session->token, *c.token_on_disk) << c.name;
    }
  }
}

TEST(ClearTextIfEqual, EmptiesOnlyAnUnchangedExpectedText) {
  struct Case {
    std::optional<std::string> expected;
    bool flag;
    std::string target;
    std::string after;
    bool cleared;
  };
  // The text is cleared only when the flag is off and the target equals the expected text exactly,
  // so one trailing blank is enough to keep it. No expected text matches nothing, while an empty
  // one matches an empty target and still answers true although nothing changes.
  const Case cases[] = {
      {"账号已停用", false, "账号已停用", "", true},
      {"账号已停用", true, "账号已停用", "账号已停用", false},
      {"账号已停用", false, "账号已停用 ", "账号已停用 ", false},
      {"账号已停用", false, "other", "other", false},
      {std::nullopt, false, "账号已停用", "账号已停用", false},
      {"", false, "", "", true},
  };
  for (const Case& c : cases) {
    // The function edits its argument in place and the cases are const, so each run works on a
    // copy.
    std::string target = c.target;
    EXPECT_EQ(clear_text_if_equal(c.expected, c.flag, target), c.cleared)
        << c.target << " / " << c.flag;
    EXPECT_EQ(target, c.after) << c.target << " / " << c.flag;
  }
}

}  // namespace
}  // namespace kiv
