#include "lifecycle/sign_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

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
    with_state([](Runtime& r) {
      r.settings.known_node_configs["n2"] = {7, "n2.example:443", "n2.example"};
      r.settings.mode = "global";
      r.settings.tip_seen = true;
      r.migration_error = "earlier failure";
    });
    ASSERT_TRUE(save_settings(data_dir(), with_state([](Runtime& r) { return r.settings; })));
    ASSERT_TRUE(
        write_device_auth(*protector, data_dir(), "pendingCredentialAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  }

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

TEST_F(SignOut, SignedOutStillSucceeds) {
  expect_signed_out(logout(app));
}

TEST_F(SignOut, AHalfWayConnectWithoutACoreIsRefusedAndNothingIsForgotten) {
  signed_in();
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
  EXPECT_TRUE(snapshot->update_required);
  with_state([](Runtime& r) { EXPECT_TRUE(r.update_required); });
}

TEST_F(SignOut, AnUndeletableCredentialFileDoesNotFailIt) {
  signed_in();
  // A folder with content where the file belongs cannot be removed as a file.
  std::filesystem::remove(data_dir() / "device-auth.bin");
  std::filesystem::create_directories(data_dir() / "device-auth.bin");
  std::ofstream(data_dir() / "device-auth.bin" / "kept") << "x";

  expect_signed_out(logout(app));
}

}  // namespace
}  // namespace kiv
