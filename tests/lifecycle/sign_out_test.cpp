/*
 * Runs logout on a signed-in fixture and checks what is forgotten, what survives and how far a
 * failed sign-out gets. The steps run in a fixed order: stop the core, rewrite settings.json
 * without the account's nodes, remove session.bin, clear the account in memory, with the pending
 * credential removed after session.bin. The tests pin that order by blocking a step and checking
 * that the later ones left no trace. A sign-out sends no request to the service, and the success
 * and failure cases check that no runtime update is sent either.
 */
#include "lifecycle/sign_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "common/os_error.h"
#include "fakes/core/fake_core.h"
#include "service/account_fixture.h"
#include "service/update_required.h"
#include "storage/settings_file.h"

namespace kiv {
namespace {

using testing::AccountFixture;
using testing::kDeviceId;
using testing::saved_session;

class SignOut : public AccountFixture {
 protected:
  // Signed in on n1 with a second remembered node, as after some use.
  void signed_in() {
    sign_in_before(saved_session());
    // Values on both sides of the line: mode and tip_seen must survive a sign-out, while the
    // second node and the migration error must go.
    with_state([](Runtime& r) {
      r.settings.known_node_configs["n2"] = {7, "n2.example:443", "n2.example"};
      r.settings.mode = "global";
      r.settings.tip_seen = true;
      r.migration_error = "earlier failure";
    });
    // Memory and disk start out equal, so any later difference is the sign-out's work.
    ASSERT_TRUE(save_settings(data_dir(), with_state([](Runtime& r) { return r.settings; })));
    ASSERT_TRUE(
        write_device_auth(*protector, data_dir(), "pendingCredentialAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  }

  // Common end state of a successful sign-out, in the answer, on disk and in memory. The ASSERTs
  // return from this helper alone; the calling test carries on after a failure here.
  void expect_signed_out(const Result<StateSnapshot>& snapshot) {
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->status, "stopped");
    EXPECT_EQ(snapshot->error, "");
    EXPECT_EQ(snapshot->account, "");
    EXPECT_FALSE(exists("session.bin"));
    auto settings = Settings::deserialize(file("settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->selected_node_id, "");
    EXPECT_THAT(settings->known_node_configs, ::testing::IsEmpty());
    // The device id belongs to the installation and not to the account, so it outlives the
    // sign-out.
    EXPECT_EQ(settings->device_id, kDeviceId);
    with_state([&](Runtime& r) {
      EXPECT_EQ(r.login_session, std::nullopt);
      EXPECT_EQ(r.settings, *settings);
      EXPECT_EQ(r.migration_error, "");
      EXPECT_EQ(r.core, nullptr);
    });
  }
};

TEST_F(SignOut, WhileConnectedStopsTheCoreAndForgetsTheAccount) {
  signed_in();
  connect_core();
  // Read while the core still runs, since after the sign-out this is the one handle left for
  // checking that the process ended.
  const auto pid = fakes::fake_core_pid(runtime_dir());
  ASSERT_TRUE(pid);

  auto snapshot = logout(app);

  expect_signed_out(snapshot);
  EXPECT_TRUE(fakes::process_gone(*pid));
  EXPECT_FALSE(exists("device-auth.bin"));
  auto settings = Settings::deserialize(file("settings.json"));
  EXPECT_EQ(settings->mode, "global");
  EXPECT_TRUE(settings->tip_seen);
  // Local only, and silent.
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

// No signed_in() here: there is no session file to remove, and its absence must not count as a
// failure.
TEST_F(SignOut, SignedOutStillSucceeds) {
  expect_signed_out(logout(app));
}

TEST_F(SignOut, AHalfWayConnectWithoutACoreIsRefusedAndNothingIsForgotten) {
  signed_in();
  // A status between stopped and connected with no core to stop, as in the middle of a connect.
  // Forgetting the account now would pull it out from under that connect.
  with_state([](Runtime& r) { r.status = "tunneling"; });
  const std::string session_bytes = file("session.bin");
  const std::string settings_bytes = file("settings.json");

  EXPECT_EQ(logout(app).error(), "连接尚未完成，请稍候再断开");

  EXPECT_EQ(file("session.bin"), session_bytes);
  EXPECT_EQ(file("settings.json"), settings_bytes);
  EXPECT_TRUE(exists("device-auth.bin"));
  with_state([](Runtime& r) {
    EXPECT_EQ(r.status, "tunneling");
    EXPECT_EQ(r.login_session, saved_session());
    EXPECT_EQ(r.migration_error, "earlier failure");
  });
}

TEST_F(SignOut, InTheUpdateRequiredStateTheStatusIsStillStopped) {
  signed_in();
  (void)enter_update_required(app);
  auto snapshot = logout(app);
  expect_signed_out(snapshot);
  // Signing out clears the account but does not lift the update requirement, in the answer or in
  // the state.
  EXPECT_TRUE(snapshot->update_required);
  with_state([](Runtime& r) { EXPECT_TRUE(r.update_required); });
}

TEST_F(SignOut, AnUndeletableCredentialFileDoesNotFailIt) {
  signed_in();
  // A folder with content where the file belongs cannot be removed as a file.
  std::filesystem::remove(data_dir() / "device-auth.bin");
  // The file has to go first, because a directory cannot be created over it. The entry added next
  // matters as well: std::filesystem::remove does delete an empty directory.
  std::filesystem::create_directories(data_dir() / "device-auth.bin");
  std::ofstream(data_dir() / "device-auth.bin" / "kept") << "x";

  expect_signed_out(logout(app));
}

// A file step that fails answers its own text and does nothing after it: the
// connection is stopped, the account stays in memory, and only what the
// steps before it wrote has changed on disk.
TEST_F(SignOut, AFailedFileStepAnswersItsTextAndKeepsTheAccount) {
  struct Case {
    const char* name;
    // A folder with content stands where this file belongs: it can be neither
    // replaced nor removed as a file.
    const char* blocked;
    bool settings_rewritten;
  };
  // The flags follow from the order of the steps. Blocking settings.json stops the first file
  // step, so nothing is rewritten; blocking session.bin stops the second, when the settings are
  // already on disk without their nodes.
  const Case cases[] = {
      {.name = "settings.json cannot be written",
       .blocked = "settings.json",
       .settings_rewritten = false},
      {.name = "session.bin cannot be removed",
       .blocked = "session.bin",
       .settings_rewritten = true},
  };
  const auto entries = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir()))
      names.insert(entry.path().filename().string());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs in and connects anew in each round, because the previous one stopped the core and left
    // its files half changed.
    signed_in();
    connect_core();
    const auto pid = fakes::fake_core_pid(runtime_dir());
    ASSERT_TRUE(pid);
    const std::string session_bytes = file("session.bin");
    const std::filesystem::path blocked = data_dir() / c.blocked;
    std::filesystem::remove(blocked);
    std::filesystem::create_directories(blocked / "kept");
    const Settings settings_in_memory = with_state([](Runtime& r) { return r.settings; });
    // Taken after the blocking folder is in place, so the comparison below shows nothing but what
    // the sign-out added or removed.
    const auto names = entries();

    auto answer = logout(app);

    ASSERT_FALSE(answer);
    // Linux reports EISDIR both for renaming a file onto a directory and for unlinking one, so the
    // two cases share a text.
    EXPECT_EQ(answer.error(), os_error_text(EISDIR));
    EXPECT_TRUE(fakes::process_gone(*pid));
    with_state([&](Runtime& r) {
      EXPECT_EQ(r.core, nullptr);
      EXPECT_EQ(r.status, "stopped");
      EXPECT_EQ(r.login_session, saved_session());
      EXPECT_EQ(r.settings, settings_in_memory);
      EXPECT_EQ(r.migration_error, "earlier failure");
    });
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "kept"));
    EXPECT_EQ(entries(), names) << "no temporary file is left behind";
    // Removing the credential comes after both blocked steps, so it is reached in neither case.
    EXPECT_EQ(device_auth_on_disk(), "pendingCredentialAAAAAAAAAAAAAAAAAAAAAAAAAA");
    // In the other case session.bin is the blocking folder and has no bytes to compare.
    if (std::string(c.blocked) != "session.bin") {
      EXPECT_EQ(file("session.bin"), session_bytes);
    }
    if (c.settings_rewritten) {
      auto settings = Settings::deserialize(file("settings.json"));
      ASSERT_TRUE(settings);
      // Disk is ahead of memory here: the file has lost its nodes, while the runtime still holds
      // the settings from before the sign-out.
      Settings expected = settings_in_memory;
      expected.selected_node_id.clear();
      expected.known_node_configs.clear();
      EXPECT_EQ(*settings, expected);
    }
    EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
    // Clears the way for the next round, whose signed_in() writes a regular file under this name.
    std::filesystem::remove_all(blocked);
  }
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kiv
