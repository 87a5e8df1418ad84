// Each file of the data directory damaged in turn: garbage, cut short,
// emptied, a folder in its place, or a symbolic link to a valid copy of it
// outside the directory. The start (and the update check for its file) must
// give the clear message or the fallback the files' rules give, never read or
// change anything outside (but for the plain records, which follow a link to
// the user's own copy), leave the file as it was unless those rules replace
// or remove it, keep every entry owner-only, and the next start must work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "app/runtime_load.h"
#include "fakes/shell/fake_shell.h"
#include "platform/linux/key_file_protector.h"
#include "records/settings.h"
#include "service/build_settings.h"
#include "service/saved_account.h"
#include "service/update_check.h"
#include "service/update_files.h"
#include "storage/private_file.h"
#include "storage/runtime.h"
#include "storage/settings_file.h"
#include "storage/state_lock.h"
#include "support/file_checks.h"
#include "support/handle_as_set_up.h"
#include "support/loopback_transport.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

constexpr std::string_view kStoredDeviceId = "feedfacefeedfacefeedfacefeedface";
constexpr std::string_view kCredential = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr std::int64_t kNow = 1'800'000'000;
// Not UTF-8, not JSON, with a NUL inside.
constexpr std::string_view kGarbage{"\xff\xfe\x00garbage{[\"", 13};

enum class Damage { garbage, truncated, empty, folder, link_outside };
// What becomes of the damaged entry; `followed`: the link stays and the copy
// it leads to serves as the file.
enum class After { kept, rewritten, removed, followed };

struct Case {
  std::string name;
  std::string file;
  Damage damage;
  // What the client made of it, in the words of outcome() below.
  std::string outcome;
  After after;

  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

Session saved_session() {
  Session session;
  session.account.display_name = "Ada";
  session.connection = {.server = "203.0.113.7:443",
                        .auth = std::string(kCredential),
                        .tls = {.sni = "n.example"},
                        .node_id = "n1",
                        .config_version = 3};
  session.account_session = AccountSession{.token = "token", .expires_at = ""};
  session.migration.claimed = true;
  return session;
}

UpdateNotice stored_notice() {
  return {.version = "0.3.0",
          .mandatory = true,
          .notes = "Fixes.",
          .url = "https://" + std::string(DOWNLOAD_HOST) + "/download"};
}

// The bytes of a regular file; nothing for anything else.
std::string regular_bytes(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) ? file_bytes(path) : std::string();
}

void write_owner_only(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

class DataFiles : public ::testing::TestWithParam<Case> {
 protected:
  fs::path data_dir() const { return tmp_.path() / "data"; }
  fs::path outside() const { return tmp_.path() / "outside" / GetParam().file; }
  fs::path damaged() const { return data_dir() / GetParam().file; }

  // Every file as a signed-in client in the update-required state leaves it.
  void write_good_files() {
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms::owner_all);
    Settings settings = Settings::defaults(std::string(kStoredDeviceId));
    settings.tip_seen = true;
    ASSERT_TRUE(save_settings(data_dir(), settings));
    ASSERT_TRUE(save_session(protector_, data_dir(), saved_session()));
    ASSERT_TRUE(write_device_auth(protector_, data_dir(), kCredential));
    ASSERT_TRUE(write_update_required_marker(data_dir()));
    ASSERT_TRUE(save_mandatory_notice(data_dir(), stored_notice()));
    ASSERT_TRUE(
        write_private_file(data_dir() / kLastUpdateCheckFileName, std::to_string(kNow - 100)));
  }

  // The file's good bytes go outside; what stands in its place is the damage.
  void damage() {
    const std::string good = file_bytes(damaged());
    ASSERT_FALSE(good.empty());
    fs::create_directories(outside().parent_path());
    write_owner_only(outside(), good);
    fs::remove(damaged());
    switch (GetParam().damage) {
      case Damage::garbage:
        write_owner_only(damaged(), kGarbage);
        break;
      case Damage::truncated:
        write_owner_only(damaged(), good.substr(0, good.size() / 2));
        break;
      case Damage::empty:
        write_owner_only(damaged(), "");
        break;
      case Damage::folder:
        fs::create_directory(damaged());
        fs::permissions(damaged(), fs::perms::owner_all);
        write_owner_only(damaged() / "inside", "x");
        break;
      case Damage::link_outside:
        fs::create_symlink(outside(), damaged());
        break;
    }
  }

  Result<Runtime> start() {
    return load_runtime(data_dir(), {.protector = protector_,
                                     .random = platform::system_random(),
                                     .unix_seconds = [] { return kNow; }});
  }

  // The update check's first step, with every request failing at once.
  void run_update_check(Runtime runtime) {
    auto shell = fake::FakeShell::create({.data_dir = data_dir(), .resource_dir = {}});
    (void)testing::set_up_handle(shell->handle(), std::move(runtime));
    shell->platform().manage(testing::loopback_transport());
    run_update_check_cycle(shell->handle(), kNow);
    shell->stop();
  }

  // What the client made of the damaged file, in a few words.
  std::string outcome() {
    auto runtime = start();
    if (!runtime)
      return "start failed: " + runtime.error();
    const std::string& file = GetParam().file;
    if (file == kSettingsFileName)
      return runtime->settings.device_id == kStoredDeviceId ? "stored settings" : "defaults";
    if (file == kSessionFileName)
      return runtime->login_session ? "signed in" : "signed out: " + runtime->session_load_error;
    if (file == kDeviceAuthFileName)
      return read_device_auth(protector_, data_dir()) ? "credential" : "no credential";
    if (file == "client-update-required")
      return runtime->update_required ? "update required" : "normal start";
    if (file == "mandatory-update.json") {
      const bool stored = runtime->update_notice && *runtime->update_notice == stored_notice();
      return stored ? "stored notice" : "built-in notice";
    }
    run_update_check(std::move(*runtime));
    return regular_bytes(damaged()) == std::to_string(kNow) ? "checked" : "not checked";
  }

  void expect_after(const std::string& before_bytes) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(damaged(), ec);
    switch (GetParam().after) {
      case After::kept:
        switch (GetParam().damage) {
          case Damage::folder:
            EXPECT_TRUE(fs::is_directory(status));
            EXPECT_TRUE(fs::exists(damaged() / "inside"));
            break;
          case Damage::link_outside:
            ASSERT_TRUE(fs::is_symlink(status));
            EXPECT_EQ(fs::read_symlink(damaged()), outside());
            break;
          default:
            EXPECT_EQ(regular_bytes(damaged()), before_bytes);
        }
        break;
      case After::rewritten:
        EXPECT_TRUE(fs::is_regular_file(status)) << "a file of our own in its place";
        EXPECT_NE(regular_bytes(damaged()), before_bytes);
        break;
      case After::removed:
        EXPECT_FALSE(fs::exists(status));
        break;
      case After::followed:
        ASSERT_TRUE(fs::is_symlink(status));
        EXPECT_EQ(fs::read_symlink(damaged()), outside());
        break;
    }
  }

  // Owner-only: 0700 folders, 0600 files; links only where the test put one.
  void expect_owner_only() {
    for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
      struct stat info {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
      const mode_t mode = info.st_mode & 07777;
      if (S_ISDIR(info.st_mode)) {
        EXPECT_EQ(mode, 0700u) << entry.path();
      } else if (S_ISREG(info.st_mode)) {
        EXPECT_EQ(mode, 0600u) << entry.path();
        EXPECT_FALSE(entry.path().extension() == ".tmp") << "left behind: " << entry.path();
      } else {
        EXPECT_EQ(entry.path(), damaged()) << "not ours: " << entry.path();
      }
    }
  }

  testing::TempDir tmp_;
  platform::KeyFileProtector protector_{tmp_.path() / "keys"};
};

TEST_P(DataFiles, GiveTheFallbackOrAMessageAndNeverReachOutside) {
  const Case& c = GetParam();
  write_good_files();
  damage();
  const std::string outside_bytes = file_bytes(outside());
  const std::string before_bytes = regular_bytes(damaged());

  EXPECT_EQ(outcome(), c.outcome);

  if (c.after != After::followed) {
    EXPECT_EQ(file_bytes(outside()), outside_bytes) << "the copy outside was changed";
  }
  std::set<std::string> outside_entries;
  for (const auto& entry : fs::directory_iterator(outside().parent_path()))
    outside_entries.insert(entry.path().filename().string());
  EXPECT_EQ(outside_entries, std::set<std::string>{c.file}) << "something was written outside";
  expect_after(before_bytes);
  expect_owner_only();

  // The next start works, or fails again with the same clear message.
  auto next = start();
  if (c.outcome.starts_with("start failed: ")) {
    ASSERT_FALSE(next);
    EXPECT_EQ("start failed: " + next.error(), c.outcome);
  } else {
    EXPECT_TRUE(next) << next.error();
  }
}

// A FIFO in place of the data-protection key: the start and a sign-in's save
// answer at once that the account cannot be unlocked, and leave it there.
TEST(DataProtectionKey, AFifoInItsPlaceIsRefusedWithoutWaiting) {
  testing::TempDir tmp;
  const fs::path data_dir = tmp.path() / "data";
  const fs::path key_dir = tmp.path() / "keys";
  platform::KeyFileProtector protector{key_dir};
  fs::create_directories(data_dir);
  ASSERT_TRUE(save_session(protector, data_dir, saved_session()));
  fs::remove(key_dir / "user.key");
  ASSERT_EQ(::mkfifo((key_dir / "user.key").c_str(), 0600), 0);

  auto starting = std::async(std::launch::async, [&] {
    auto runtime = load_runtime(data_dir, {.protector = protector});
    return runtime ? runtime->session_load_error : "start failed: " + runtime.error();
  });
  auto saving = std::async(std::launch::async,
                           [&] { return save_session(protector, data_dir, saved_session()); });
  const bool answered = starting.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                        saving.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) {
    // A writer lets the blocked opens return, so the test can end.
    ::close(::open((key_dir / "user.key").c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the key file's open waited";
  }
  EXPECT_EQ(starting.get(), "暂时无法解锁已保存的账号，请重试");
  EXPECT_FALSE(saving.get());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(key_dir / "user.key")));
}

std::vector<Case> all_cases() {
  const std::string locked = "signed out: 暂时无法解锁已保存的账号，请重试";
  const std::string unreadable = "signed out: 暂时无法读取已保存的账号，请重试；账号资料未删除";
  struct Row {
    std::string file;
    // Outcome and fate for garbage, truncated, empty, folder, link outside.
    std::pair<std::string, After> by_damage[5];
  };
  const Row rows[] = {
      // Unusable settings give way to defaults; a folder cannot be replaced,
      // so the start stops with the writer's text. A link to the user's own
      // copy is read, and written where it leads.
      {std::string(kSettingsFileName),
       {{"defaults", After::rewritten},
        {"defaults", After::rewritten},
        {"defaults", After::rewritten},
        {"start failed: Is a directory (os error 21)", After::kept},
        {"stored settings", After::followed}}},
      // The saved account is never removed or rewritten by a failed load.
      {std::string(kSessionFileName),
       {{locked, After::kept},
        {locked, After::kept},
        {locked, After::kept},
        {unreadable, After::kept},
        {unreadable, After::kept}}},
      // An unusable credential is ignored; only the next sign-in replaces it.
      {std::string(kDeviceAuthFileName),
       {{"no credential", After::kept},
        {"no credential", After::kept},
        {"no credential", After::kept},
        {"no credential", After::kept},
        {"no credential", After::kept}}},
      // Text that is not this version is removed; what cannot be read stays.
      // The update files too follow a link to the user's own copy.
      {"client-update-required",
       {{"normal start", After::kept},
        {"normal start", After::removed},
        {"normal start", After::removed},
        {"normal start", After::kept},
        {"update required", After::followed}}},
      // A stored notice failing any test is removed for the built-in one.
      {"mandatory-update.json",
       {{"built-in notice", After::removed},
        {"built-in notice", After::removed},
        {"built-in notice", After::removed},
        {"built-in notice", After::kept},
        {"stored notice", After::followed}}},
      // An unreadable time lets the check run, which writes the time first;
      // a folder cannot be replaced, so no check runs; the linked copy holds
      // a time too recent for one.
      {std::string(kLastUpdateCheckFileName),
       {{"checked", After::rewritten},
        {"checked", After::rewritten},
        {"checked", After::rewritten},
        {"not checked", After::kept},
        {"not checked", After::followed}}},
  };
  const std::pair<const char*, Damage> damages[] = {{"garbage", Damage::garbage},
                                                    {"truncated", Damage::truncated},
                                                    {"empty", Damage::empty},
                                                    {"folder", Damage::folder},
                                                    {"link_outside", Damage::link_outside}};
  std::vector<Case> cases;
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < std::size(damages); ++i) {
      cases.push_back({row.file + " " + damages[i].first, row.file, damages[i].second,
                       row.by_damage[i].first, row.by_damage[i].second});
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, DataFiles, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace kiv
