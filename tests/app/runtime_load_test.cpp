/*
 * Runs load_runtime on real folders under a temporary directory and checks both the Runtime it
 * returns and the files it leaves. A test puts files in place, calls load() and reads the disk
 * again; a second load() in the same test stands for a later start, because it finds what the
 * first one wrote. The clock and the random source are fakes, so tips and device ids are known in
 * advance. UpdateFilesTest reuses the fixture for the two update files: the mark decides whether
 * the update-required state comes back, and the notice only supplies its details.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/runtime_load.h"
#include "app/start_tips.h"
#include "platform/linux/key_file_protector.h"
#include "service/build_settings.h"
#include "service/client_identity.h"
#include "service/saved_account.h"
#include "service/update_files.h"
#include "service/update_required.h"
#include "storage/runtime.h"
#include "storage/settings_file.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::file_mode;

// Hands out 0x00, 0x01, ... so each drawn id is known in advance.
class CountingRandom final : public platform::RandomSource {
 public:
  // The counter runs on from call to call, so an id drawn a second time differs from the first: 16
  // bytes from 0x00 end at 0x0f, and the next 16 would start at 0x10. A device id replaced by
  // mistake therefore shows.
  Result<std::vector<std::uint8_t>> bytes(std::size_t count) override {
    // Checked before anything is drawn, so a failed call leaves the counter where it was.
    if (broken)
      return fail(std::string(platform::kRandomFailedText));
    std::vector<std::uint8_t> out(count);
    for (auto& b : out)
      b = next++;
    return out;
  }
  std::uint8_t next = 0;
  bool broken = false;
};

constexpr std::string_view kFirstDeviceId = "000102030405060708090a0b0c0d0e0f";
constexpr std::string_view kMarkFile = "client-update-required";
constexpr std::string_view kNoticeFile = "mandatory-update.json";

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class RuntimeLoadTest : public ::testing::Test {
 protected:
  // The clock is a lambda that reads now_ when it is called, so a test sets the time by assigning
  // now_ before load().
  Result<Runtime> load() {
    return load_runtime(
        data_dir_,
        {.protector = protector_, .random = random_, .unix_seconds = [this] { return now_; }});
  }
  // Parses the file itself rather than asking the Runtime, so a test can tell what was written
  // from what is only in memory.
  Settings stored_settings() const {
    return Settings::deserialize(file_bytes(data_dir_ / kSettingsFileName)).value();
  }

  // Has to stay the first member: data_dir_ and protector_ build their paths from it, and members
  // are initialised in the order they are declared.
  testing::TempDir tmp_;
  // Missing parents too: the load makes them.
  fs::path data_dir_ = tmp_.path() / "xdg" / "app" / "data";
  // The keys lie outside the data directory. The first-start test can then expect settings.json
  // alone there, and tests that delete the xdg tree keep the same keys.
  platform::KeyFileProtector protector_{tmp_.path() / "keys"};
  CountingRandom random_;
  // Leaves remainder 1 when divided by 4, so a first start that went by the clock would show
  // TIPS[1] instead of the first-run tip.
  std::int64_t now_ = 1'700'000'001;
};

TEST_F(RuntimeLoadTest, FirstStartCreatesThePrivateDirectoryAndDefaultSettings) {
  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();

  EXPECT_EQ(file_mode(data_dir_), 0700u);
  EXPECT_EQ(file_mode(data_dir_ / kSettingsFileName), 0600u);
  Settings expected = Settings::defaults(std::string(kFirstDeviceId));
  // The load that shows the first-run tip also records it as seen in the same write, which is what
  // makes the next start pick by the clock.
  expected.tip_seen = true;
  EXPECT_EQ(stored_settings(), expected);
  EXPECT_EQ(runtime->settings, expected);
  EXPECT_EQ(runtime->tip, FIRST_RUN_TIP);
  // The tip names the author's page the build was given.
  EXPECT_THAT(runtime->tip, ::testing::HasSubstr(" " + std::string(AUTHOR_PAGE) + " "));
  EXPECT_EQ(runtime->data_dir, data_dir_);
  EXPECT_EQ(runtime->status, "stopped");
  EXPECT_EQ(runtime->error, "");
  EXPECT_FALSE(runtime->login_session);
  EXPECT_EQ(runtime->session_load_error, "");
  EXPECT_FALSE(runtime->update_required);
  EXPECT_FALSE(runtime->update_notice);
  EXPECT_FALSE(runtime->core);
  // Only the settings; no runtime folder, no update files.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir_))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"settings.json"});
}

TEST_F(RuntimeLoadTest, LaterStartsPickATipByTheClockAndKeepTheDeviceId) {
  // This load uses up the first-run tip and writes the settings; the bytes are taken after it, so
  // the loop compares later starts with a settled file.
  ASSERT_TRUE(load());
  const std::string before = file_bytes(data_dir_ / kSettingsFileName);
  struct Case {
    std::int64_t seconds;
    std::size_t tip;
  };
  // Seconds mod 4; a clock before the epoch gives the first tip.
  const Case cases[] = {
      {4'000'000'000, 0}, {4'000'000'001, 1}, {4'000'000'002, 2}, {4'000'000'003, 3}, {-5, 0}};
  // 4,000,000,002 is 4 times 1,000,000,000 plus 2, hence TIPS[2]. The four large values also lie
  // beyond 2,147,483,647, so a clock cut to 32 signed bits would turn negative and miss tips 1 to
  // 3. For -5 the C++ remainder is -1, which is no index, and read as unsigned 64 bits it would
  // give 3; the expected 0 rules out both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    now_ = c.seconds;
    auto runtime = load();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->tip, TIPS[c.tip]);
    EXPECT_EQ(runtime->settings.device_id, kFirstDeviceId);
    // Written every time, with the same bytes when nothing changed.
    EXPECT_EQ(file_bytes(data_dir_ / kSettingsFileName), before);
  }
}

TEST_F(RuntimeLoadTest, UnusableSettingsAreReplacedByDefaultsWithANewId) {
  Settings kept = Settings::defaults("ffeeddccbbaa99887766554433221100");
  kept.mode = "global";
  kept.selected_node_id = "n1";
  kept.tip_seen = false;
  // The key is cut out of the text because a Settings object cannot lack a field. This relies on
  // compact JSON with another key after tip_seen: if the pattern were not found, replace would get
  // npos as its position and throw.
  std::string without_tip_seen = settings_to_json(kept);
  without_tip_seen.replace(without_tip_seen.find("\"tip_seen\":false,"),
                           std::string_view("\"tip_seen\":false,").size(), "");
  struct Case {
    std::string name;
    std::string bytes;
    // True where the stored settings survive with their device id, false where defaults with a
    // newly drawn id take their place.
    bool kept;
  };
  const Case cases[] = {
      {"not JSON", "{mode:rule", false},
      {"lacks tip_seen", without_tip_seen, false},
      {"empty", "", false},
      // Valid with tip_seen false: the first-run tip once more, the rest kept.
      {"tip not seen yet", settings_to_json(kept), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_dir_);
    write_file(data_dir_ / kSettingsFileName, c.bytes);
    // Sixteen bytes from 0x40 end at 0x4f, which gives the id 4041...4f expected below. Without
    // the reset a later case would go on from wherever the one before left the counter.
    random_.next = 0x40;

    auto runtime = load();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->tip, FIRST_RUN_TIP);
    Settings expected = c.kept ? kept : Settings::defaults("404142434445464748494a4b4c4d4e4f");
    expected.tip_seen = true;
    EXPECT_EQ(stored_settings(), expected);
  }
}

// A dotfile manager's layout: settings.json links to the user's own copy.
TEST_F(RuntimeLoadTest, ALinkedSettingsFileIsReadAndWrittenWhereItLeads) {
  fs::create_directories(data_dir_);
  const fs::path copy = tmp_.path() / "dotfiles" / "settings.json";
  fs::create_directories(copy.parent_path());
  Settings kept = Settings::defaults("ffeeddccbbaa99887766554433221100");
  kept.mode = "global";
  kept.selected_node_id = "n1";
  kept.known_node_configs["n1"] = {4, "n1.example:443", "n1.example"};
  write_file(copy, settings_to_json(kept));
  fs::create_symlink(copy, data_dir_ / kSettingsFileName);

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  // The tip flag is the one change the load makes here, so finding it in the copy proves that the
  // write went through the link.
  kept.tip_seen = true;
  EXPECT_EQ(runtime->settings, kept);
  // A writer that renamed a new file onto this name would leave a plain file in place of the link
  // and the user's copy unchanged.
  EXPECT_TRUE(fs::is_symlink(data_dir_ / kSettingsFileName));
  EXPECT_EQ(file_bytes(copy), settings_to_json(kept));
}

// Defaults never replace what a link leads to: the load stops and says why.
TEST_F(RuntimeLoadTest, ALinkedSettingsFileThatCannotServeStopsTheLoad) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  // Another user's settings: handed over by root, else one of the system's files.
  fs::path foreign = tmp_.path() / "foreign";
  write_file(foreign, settings_to_json(Settings::defaults("ab")));
  // Only root may give a file away, so the chown is tried for root alone. For an ordinary user
  // /etc/passwd is already somebody else's file, and the load has to leave it unchanged.
  if (::geteuid() != 0 || ::chown(foreign.c_str(), 65534, 65534) != 0)
    foreign = "/etc/passwd";
  struct Case {
    std::string name;
    fs::path target;
    std::optional<std::string> bytes;  // written to the target first
  };
  // The order counts: the last case creates the file at elsewhere, and nothing in the loop deletes
  // it, so the dangling link has to be tried before.
  const Case cases[] = {
      {"to another user's file", foreign, std::nullopt},
      {"to nothing", elsewhere, std::nullopt},
      {"to a file that holds no settings", elsewhere, "{mode:rule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the link of the case before, without which create_symlink would fail on the
    // existing name. remove_all deletes a link and not its target, so the foreign file survives.
    fs::remove_all(tmp_.path() / "xdg");
    fs::create_directories(data_dir_);
    if (c.bytes)
      write_file(c.target, *c.bytes);
    // exists() follows links and is asked about the target before the load. A load that wrote
    // defaults through the dangling link would create the target and fail the comparison below.
    const bool existed = fs::exists(c.target);
    const std::string before = existed ? file_bytes(c.target) : "";
    fs::create_symlink(c.target, data_dir_ / kSettingsFileName);

    auto runtime = load();
    ASSERT_FALSE(runtime);
    EXPECT_THAT(runtime.error(), ::testing::StartsWith(std::string(kLinkedSettingsUnusableText)));
    EXPECT_TRUE(fs::is_symlink(data_dir_ / kSettingsFileName));
    EXPECT_EQ(fs::exists(c.target), existed);
    if (existed) {
      EXPECT_EQ(file_bytes(c.target), before);
    }
  }
}

// The node id and the version are left to the caller because the load copies both from the session
// into the settings.
Session session_on(std::string node_id, std::uint64_t version) {
  Session session;
  session.account.display_name = "alice";
  session.connection = {.server = "203.0.113.7:443",
                        .auth = "credential",
                        .tls = {.sni = "n.example"},
                        .node_id = std::move(node_id),
                        .config_version = version};
  session.account_session = AccountSession{.token = "token", .expires_at = ""};
  session.migration.claimed = true;
  return session;
}

TEST_F(RuntimeLoadTest, ASavedSessionIsLoadedAndItsNodeRemembered) {
  fs::create_directories(data_dir_);
  const Session session = session_on("n7", 3);
  // Saved with the protector that load() passes on, so the keys match and the session can be
  // unlocked.
  ASSERT_TRUE(save_session(protector_, data_dir_, session));

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  ASSERT_TRUE(runtime->login_session);
  EXPECT_TRUE(Session::eq(*runtime->login_session, session));
  EXPECT_EQ(runtime->session_load_error, "");
  // Remembered in the settings, and written so.
  const Settings stored = stored_settings();
  EXPECT_EQ(stored.selected_node_id, "n7");
  ASSERT_TRUE(stored.known_node_configs.contains("n7"));
  EXPECT_EQ(stored.known_node_configs.at("n7").config_version, 3u);
  // The node is added to the settings in memory and on disk alike; a load that wrote the file
  // first and added the node afterwards would differ here.
  EXPECT_EQ(runtime->settings, stored);
}

TEST_F(RuntimeLoadTest, ASessionThatCannotBeUnlockedLeavesTheClientSignedOut) {
  fs::create_directories(data_dir_);
  const std::string garbage = "KDP\x01 not a blob of this user";
  write_file(data_dir_ / "session.bin", garbage);

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_FALSE(runtime->login_session);
  // Unlike unusable settings, an unreadable session is not replaced: the load succeeds, the reason
  // goes into session_load_error, and the file keeps its bytes.
  EXPECT_FALSE(runtime->session_load_error.empty());
  EXPECT_EQ(file_bytes(data_dir_ / "session.bin"), garbage);
}

TEST_F(RuntimeLoadTest, ACoreConfigurationOfAnEarlierRunIsRemoved) {
  fs::create_directories(data_dir_ / "runtime");
  // The configuration is removed at every start that finds one, while the error log beside it has
  // to survive.
  write_file(data_dir_ / "runtime" / "config.json", "{\"secret\":1}");
  write_file(data_dir_ / "runtime" / "core-last-error.log", "last words");

  ASSERT_TRUE(load());
  EXPECT_FALSE(fs::exists(data_dir_ / "runtime" / "config.json"));
  EXPECT_TRUE(fs::exists(data_dir_ / "runtime" / "core-last-error.log"));
}

TEST_F(RuntimeLoadTest, ARuntimeLinkToAnotherFolderIsNotFollowed) {
  fs::create_directories(data_dir_);
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "config.json", "theirs");
  fs::create_directory_symlink(elsewhere, data_dir_ / "runtime");

  // The load succeeds but does not clean up behind the link. A config.json in a real runtime
  // folder would be gone by now, so its survival shows that the link was not followed, in contrast
  // to a linked settings.json.
  ASSERT_TRUE(load());
  EXPECT_EQ(file_bytes(elsewhere / "config.json"), "theirs");
}

// In the data directory and in runtime/, where the core's configuration is
// written the same way.
TEST_F(RuntimeLoadTest, WhatAnInterruptedWriteLeftIsRemovedAndNothingElse) {
  fs::create_directories(data_dir_ / "runtime");
  // The pattern is a dot, the final file name, 32 hex digits and .tmp. The user's notes.tmp shares
  // only the ending, so a clean-up that went by the suffix alone would delete it.
  const std::string stale = ".session.bin.0123456789abcdef0123456789abcdef.tmp";
  const std::string stale_config = ".config.json.0123456789abcdef0123456789abcdef.tmp";
  write_file(data_dir_ / stale, "half a blob");
  write_file(data_dir_ / "notes.tmp", "the user's");
  write_file(data_dir_ / "runtime" / stale_config, "half a configuration");
  write_file(data_dir_ / "runtime" / "core-last-error.log", "last words");

  ASSERT_TRUE(load());
  EXPECT_FALSE(fs::exists(data_dir_ / stale));
  EXPECT_TRUE(fs::exists(data_dir_ / "notes.tmp"));
  EXPECT_FALSE(fs::exists(data_dir_ / "runtime" / stale_config));
  EXPECT_TRUE(fs::exists(data_dir_ / "runtime" / "core-last-error.log"));
}

TEST_F(RuntimeLoadTest, FailuresEndTheLoadWithTheirText) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;
    // Such cases are passed over without a failure when the tests run as an ordinary user.
    bool needs_root = false;  // to hand a folder over to another user
  };
  const Case cases[] = {
      {"a file stands where a parent folder belongs",
       [&] {
         // Makes only the xdg folder and puts a file where app belongs, so creating data beneath
         // it fails with error 20.
         fs::create_directories(data_dir_.parent_path().parent_path());
         write_file(data_dir_.parent_path(), "x");
       },
       "Not a directory (os error 20)"},
      {"the random generator fails", [&] { random_.broken = true; },
       std::string(platform::kRandomFailedText)},
      // Read as "no settings", then the writer cannot move over a folder.
      {"settings.json is a folder",
       [&] { fs::create_directories(data_dir_ / kSettingsFileName / "inner"); },
       "Is a directory (os error 21)"},
      // Another user could have put his own configuration or account there.
      {"the runtime folder is another user's",
       [&] {
         fs::create_directories(data_dir_ / "runtime");
         // ASSERT_EQ leaves only this lambda when it fails, not the test, and it compiles here
         // because the lambda returns void.
         ASSERT_EQ(::chown((data_dir_ / "runtime").c_str(), 65534, 65534), 0);
       },
       (data_dir_ / "runtime").string() + " is not a private folder of this user", true},
      {"the runtime folder is open to the group's writes",
       [&] {
         fs::create_directories(data_dir_ / "runtime");
         // Set explicitly, because the mode create_directories gives depends on the umask. The
         // owner is still this user, so the group's write bit alone causes the refusal.
         fs::permissions(data_dir_ / "runtime", fs::perms(0770));
       },
       (data_dir_ / "runtime").string() + " is not a private folder of this user"},
      {"the data directory is another user's",
       [&] {
         fs::create_directories(data_dir_);
         // Root could still read and write this folder, so the load has to look at the owner
         // itself and cannot wait for a permission error.
         ASSERT_EQ(::chown(data_dir_.c_str(), 65534, 65534), 0);
       },
       data_dir_.string() + " is not a private folder of this user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0)
      continue;
    // With the tree gone there are no settings, so the load has to draw a device id; the case with
    // the failing generator depends on that.
    fs::remove_all(tmp_.path() / "xdg");
    // Keeps the generator's failure within its own case.
    random_.broken = false;
    c.arrange();
    auto runtime = load();
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), c.text);
  }
}

// The update-required state the previous run left behind.
class UpdateFilesTest : public RuntimeLoadTest {
 protected:
  // The tests write the update files before the first load, so the folder cannot be left for the
  // load to create.
  void SetUp() override { fs::create_directories(data_dir_); }

  // The defaults describe a mandatory notice stored by this client version, so a test case names
  // only the part it wants to be wrong.
  static std::string notice_json(std::string_view version, std::string_view notes,
                                 std::string_view url, bool mandatory = true,
                                 std::string_view client = CLIENT_VERSION) {
    StoredUpdateNotice stored{.client_version = std::string(client),
                              .notice = {.version = std::string(version),
                                         .mandatory = mandatory,
                                         .notes = std::string(notes),
                                         .url = std::string(url)}};
    return stored.serialize();
  }
  // White space may follow the value, so only the length is wrong.
  static std::string padded(std::string json, std::size_t size) {
    // size must be at least the length of json, since resize would otherwise cut the text short.
    json.resize(size, ' ');
    return json;
  }
  static std::string site() { return "https://" + std::string(DOWNLOAD_HOST) + "/"; }
  // The mark this version writes.
  static std::string mark() { return std::string(CLIENT_VERSION); }
};

TEST_F(UpdateFilesTest, TheMarkOfThisVersionRestoresTheState) {
  const std::string valid = notice_json("0.3.0", "修复若干问题", site() + "kiv-0.3.0.exe");
  // The line break shows that white space around the version is ignored; the next test writes the
  // mark without one.
  write_file(data_dir_ / kMarkFile, mark() + "\n");
  write_file(data_dir_ / kNoticeFile, valid);

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_TRUE(runtime->update_required);
  // The state comes back as a stopped client with the update text as its error, not as a failed
  // load.
  EXPECT_EQ(runtime->status, "stopped");
  EXPECT_EQ(runtime->error, UPDATE_REQUIRED_TEXT);
  ASSERT_TRUE(runtime->update_notice);
  EXPECT_EQ(runtime->update_notice->version, "0.3.0");
  // Both files stay as they were.
  EXPECT_EQ(file_bytes(data_dir_ / kMarkFile), mark() + "\n");
  EXPECT_EQ(file_bytes(data_dir_ / kNoticeFile), valid);
}

TEST_F(UpdateFilesTest, TheFilesAreReadThroughLinksToTheUsersOwnCopies) {
  const fs::path copies = tmp_.path() / "dotfiles";
  fs::create_directories(copies);
  const std::string valid = notice_json("0.3.0", "修复若干问题", site() + "kiv-0.3.0.exe");
  write_file(copies / kMarkFile, mark());
  write_file(copies / kNoticeFile, valid);
  fs::create_symlink(copies / kMarkFile, data_dir_ / kMarkFile);
  fs::create_symlink(copies / kNoticeFile, data_dir_ / kNoticeFile);

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_TRUE(runtime->update_required);
  ASSERT_TRUE(runtime->update_notice);
  EXPECT_EQ(runtime->update_notice->version, "0.3.0");
  EXPECT_TRUE(fs::is_symlink(data_dir_ / kMarkFile));
  // file_bytes reads through the link, so this also shows that the user's own copy is unchanged.
  EXPECT_EQ(file_bytes(data_dir_ / kNoticeFile), valid);
}

TEST_F(UpdateFilesTest, AMarkOfAnotherVersionOrNoneIsANormalStart) {
  struct Case {
    std::string name;
    std::optional<std::string> mark;
    // Also false where no mark was written, since none can be there afterwards. A mark that is not
    // UTF-8 is ignored but not deleted.
    bool mark_stays;
  };
  const Case cases[] = {
      {"older version", "0.2.12", false},
      {"not UTF-8", mark() + "\xff", true},
      {"no mark", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mark)
      write_file(data_dir_ / kMarkFile, *c.mark);
    // Written in each case, with or without a mark: a notice has no effect without a matching
    // mark, and the load deletes it.
    write_file(data_dir_ / kNoticeFile, notice_json("0.3.0", "n", site()));

    auto runtime = load();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_FALSE(runtime->update_required);
    EXPECT_FALSE(runtime->update_notice);
    EXPECT_EQ(runtime->error, "");
    EXPECT_FALSE(fs::exists(data_dir_ / kNoticeFile));
    EXPECT_EQ(fs::exists(data_dir_ / kMarkFile), c.mark_stays);
    // The mark that is not UTF-8 outlives its load and would otherwise still lie there in the case
    // without a mark. Removing a file that does not exist is no error.
    fs::remove(data_dir_ / kMarkFile);
  }
}

TEST_F(UpdateFilesTest, AStoredNoticeFailingAnyTestGivesWayToTheBuiltInOne) {
  const std::string url = site() + "kiv.exe";
  std::string unknown_key = notice_json("0.3.0", "n", url);
  // Inserts before the closing brace, the last character: {"a":1} would become {"a":1,"extra":1}.
  // The text stays valid JSON, so only the unknown key can be the reason for refusal.
  unknown_key.insert(unknown_key.size() - 1, ",\"extra\":1");
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The 4,097 and 501 bytes are each one more than the next test shows to be accepted. U+3000 is a
  // white space character outside ASCII, so trimming only ASCII blanks would let those notes pass.
  // U+0085 takes the two bytes C2 85 in UTF-8, which a search for single bytes below 0x20 or equal
  // to 0x7F would miss.
  const Case cases[] = {
      {"4,097 bytes", padded(notice_json("0.3.0", "n", url), 4097)},
      {"a key the record does not define", unknown_key},
      {"not JSON", "{"},
      {"another client version", notice_json("0.3.0", "n", url, true, "0.2.12")},
      {"client version with a blank", notice_json("0.3.0", "n", url, true, mark() + " ")},
      {"not mandatory", notice_json("0.3.0", "n", url, false)},
      {"same version", notice_json(CLIENT_VERSION, "n", url)},
      {"older version", notice_json("0.2.9", "n", url)},
      {"unparsable version", notice_json("0.3", "n", url)},
      {"notes of 501 bytes", notice_json("0.3.0", std::string(501, 'a'), url)},
      {"notes only white space", notice_json("0.3.0", " \t\u3000", url)},
      {"notes with U+0007", notice_json("0.3.0", "a\u0007b", url)},
      {"notes with U+007F", notice_json("0.3.0", "a\u007fb", url)},
      {"notes with U+0085", notice_json("0.3.0", "a\u0085b", url)},
      {"another host", notice_json("0.3.0", "n", "https://elsewhere.invalid/kiv.exe")},
      {"http", notice_json("0.3.0", "n", "http://" + std::string(DOWNLOAD_HOST) + "/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each case, because the load before has deleted the refused
    // notice.
    write_file(data_dir_ / kMarkFile, mark());
    write_file(data_dir_ / kNoticeFile, c.bytes);

    auto runtime = load();
    ASSERT_TRUE(runtime) << runtime.error();
    // A bad notice does not lift the update requirement; the mark alone upholds it, and the
    // built-in notice fills the gap.
    EXPECT_TRUE(runtime->update_required);
    EXPECT_EQ(runtime->update_notice, unsupported_version_notice());
    EXPECT_FALSE(fs::exists(data_dir_ / kNoticeFile));
  }
}

TEST_F(UpdateFilesTest, NotesAtTheLimitWithAllowedControlsAreKept) {
  // Six bytes, a, tab, b, carriage return, line feed and c, plus 494 make exactly 500. Tab and
  // line breaks are the control characters shown to be allowed.
  const std::string notes = "a\tb\r\nc" + std::string(494, 'x');
  ASSERT_EQ(notes.size(), 500u);
  // Blanks around the mark are accepted, whereas a blank inside the notice's client_version makes
  // that notice invalid.
  write_file(data_dir_ / kMarkFile, " " + mark() + " ");
  write_file(data_dir_ / kNoticeFile,
             padded(notice_json("10.0.0", notes, site() + "a/b.exe"), 4096));

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  ASSERT_TRUE(runtime->update_notice);
  EXPECT_EQ(runtime->update_notice->notes, notes);
  EXPECT_TRUE(fs::exists(data_dir_ / kNoticeFile));
}

// The notice is saved only as large as a start takes it: one longer is
// refused and the stored one stays, for the next start to show.
TEST_F(UpdateFilesTest, ANoticeIsSavedOnlyAsLargeAsTheStartTakesIt) {
  const std::string prefix = site();
  // Measures the record with the bare address, then lengthens the address by the difference. Each
  // u adds one byte because JSON need not escape it: a bare record of 150 bytes and a target of
  // 4,096 take 3,946 letters. The size must not be below the bare one, or the unsigned subtraction
  // wraps.
  auto notice_of_size = [&](std::size_t size) {
    UpdateNotice notice{.version = "0.3.0", .mandatory = true, .notes = "n", .url = prefix};
    const std::size_t bare =
        StoredUpdateNotice{std::string(CLIENT_VERSION), notice}.serialize().size();
    notice.url.append(size - bare, 'u');
    return notice;
  };
  write_file(data_dir_ / kMarkFile, mark());
  const UpdateNotice largest = notice_of_size(kMaxStoredNoticeBytes);
  ASSERT_TRUE(save_mandatory_notice(data_dir_, largest));
  const std::string stored = file_bytes(data_dir_ / kNoticeFile);
  // The file holds exactly the serialized record; a line break added on writing would already take
  // it past the limit.
  ASSERT_EQ(stored.size(), kMaxStoredNoticeBytes);

  auto refused = save_mandatory_notice(data_dir_, notice_of_size(kMaxStoredNoticeBytes + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kStoredNoticeTooLargeText);
  // The size is checked before the stored file is touched, so a refusal loses nothing.
  EXPECT_EQ(file_bytes(data_dir_ / kNoticeFile), stored);

  auto runtime = load();
  ASSERT_TRUE(runtime) << runtime.error();
  // The largest notice the writer accepts is also accepted on reading, which ties the two limits
  // together.
  EXPECT_EQ(runtime->update_notice, largest);
}

}  // namespace
}  // namespace kiv
