/*
 * Calls enter_update_required and checks its effects together: the Runtime fields, the two files
 * in the data folder, and the event to the page. The text it returns is the same in each test,
 * also when files cannot be written or the state is poisoned. The table test reuses one state, so
 * it sets the fields it checks before each call.
 */
#include "service/update_required.h"

#include <gtest/gtest.h>

#include "service/build_settings.h"
#include "service/client_identity.h"
#include "service/service_fixture.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using testing::file_bytes;

const std::string kRoot = "https://" + std::string(DOWNLOAD_HOST) + "/";

class EnterUpdateRequired : public testing::ServiceFixture {};

TEST_F(EnterUpdateRequired, TextNamesTheDownloadSiteRoot) {
  // Built from DOWNLOAD_HOST, so the sentence shown to the user must follow when the host setting
  // changes.
  EXPECT_EQ(UPDATE_REQUIRED_TEXT,
            "当前客户端版本过低，必须更新后才能继续。请打开 " + kRoot + " 下载最新版。");
}

TEST_F(EnterUpdateRequired, BuiltInNoticeIsMandatoryAndPointsAtTheRoot) {
  EXPECT_EQ(
      unsupported_version_notice(),
      (UpdateNotice{"最新版", true, "当前版本已停止支持，请更新后再建立新的 VPN 连接。", kRoot}));
}

struct EnterCase {
  const char* name;
  std::optional<UpdateNotice> notice_before;
  bool core_running;
  UpdateNotice expected_notice;
  // Without a core the status goes from "stopped" to "error"; with one it stays "connected".
  const char* expected_status;
  // mandatory-update.json as written.
  std::string expected_file;
};

// An earlier notice keeps its version, notes and address and is just made mandatory; the built-in
// one steps in when there is none. A running core is left alone, since the block concerns new
// connections.
TEST_F(EnterUpdateRequired, InstallsAMandatoryNoticeAndBlocksOnlyNewConnections) {
  const UpdateNotice release{"0.3.0", false, "修复\n若干问题", kRoot + "download/win.exe"};
  UpdateNotice mandatory_release = release;
  mandatory_release.mandatory = true;
  const std::string built_in_file =
      R"({"clientVersion":")" + std::string(CLIENT_VERSION) +
      R"(","notice":{"version":"最新版","mandatory":true,)"
      R"("notes":"当前版本已停止支持，请更新后再建立新的 VPN 连接。","url":")" +
      kRoot + R"("}})";
  // In a raw string \n is a backslash and an n: the JSON escape for the real line break in the
  // release's notes.
  const std::string release_file = R"({"clientVersion":")" + std::string(CLIENT_VERSION) +
                                   R"(","notice":{"version":"0.3.0","mandatory":true,)"
                                   R"("notes":"修复\n若干问题","url":")" +
                                   kRoot + R"(download/win.exe"}})";
  const EnterCase cases[] = {
      {"no notice, disconnected", std::nullopt, false, unsupported_version_notice(), "error",
       built_in_file},
      {"no notice, connected", std::nullopt, true, unsupported_version_notice(), "connected",
       built_in_file},
      {"release notice, disconnected", release, false, mandatory_release, "error", release_file},
      {"release notice, connected", release, true, mandatory_release, "connected", release_file},
      {"mandatory notice, disconnected", mandatory_release, false, mandatory_release, "error",
       release_file},
      {"mandatory notice, connected", mandatory_release, true, mandatory_release, "connected",
       release_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's core ends outside the state lock, as every core must.
    std::unique_ptr<CoreProcess> last_core;
    // Each field starts with a value that the call must change, so one it forgets to set shows up.
    // That includes migration_error, which has to end empty.
    with_state([&](Runtime& r) {
      last_core = std::move(r.core);
      r.status = "stopped";
      r.update_required = false;
      r.update_notice = c.notice_before;
      r.error = "earlier";
      r.migration_error = "账号服务暂时不可用，旧连接已保留";
    });
    last_core.reset();
    if (c.core_running)
      run_core();
    shell_->clear_events();

    EXPECT_EQ(enter_update_required(app()), UPDATE_REQUIRED_TEXT);

    with_state([&](Runtime& r) {
      EXPECT_EQ(r.update_notice, c.expected_notice);
      EXPECT_TRUE(r.update_required);
      EXPECT_EQ(r.status, c.expected_status);
      EXPECT_EQ(r.core != nullptr, c.core_running);
      EXPECT_EQ(r.error, UPDATE_REQUIRED_TEXT);
      EXPECT_EQ(r.migration_error, "");
    });
    EXPECT_EQ(file_bytes(data_dir() / "client-update-required"), CLIENT_VERSION);
    EXPECT_EQ(file_bytes(data_dir() / "mandatory-update.json"), c.expected_file);
    EXPECT_EQ(runtime_updates(), std::vector<std::string>{R"("client_update_required")"});
  }
}

TEST_F(EnterUpdateRequired, EnteringAgainWritesAndTellsAgain) {
  enter_update_required(app());
  // With the file gone, its return proves that a second call does the full work again rather than
  // stopping at a flag already set.
  std::filesystem::remove(data_dir() / "client-update-required");
  enter_update_required(app());
  EXPECT_EQ(file_bytes(data_dir() / "client-update-required"), CLIENT_VERSION);
  EXPECT_EQ(runtime_updates().size(), 2u);
}

TEST_F(EnterUpdateRequired, StateIsEnteredInMemoryWhenTheFilesCannotBeWritten) {
  // Moves the state's folder to one that does not exist. The writes fail, yet notice and flag are
  // set, and the folder must not be created on the way.
  with_state([](Runtime& r) { r.data_dir = r.data_dir / "missing"; });
  EXPECT_EQ(enter_update_required(app()), UPDATE_REQUIRED_TEXT);
  with_state([](Runtime& r) {
    EXPECT_TRUE(r.update_required);
    EXPECT_EQ(r.update_notice, unsupported_version_notice());
  });
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "missing"));
}

TEST_F(EnterUpdateRequired, PoisonedStateChangesNothingButStillTellsThePage) {
  // Fields and files stay untouched here, but the caller still gets the text and the page its
  // event.
  poison(*state_);
  EXPECT_EQ(enter_update_required(app()), UPDATE_REQUIRED_TEXT);
  auto guard = state_->lock();
  EXPECT_FALSE(guard->update_required);
  EXPECT_EQ(guard->update_notice, std::nullopt);
  EXPECT_EQ(guard->status, "stopped");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "client-update-required"));
  EXPECT_EQ(runtime_updates(), std::vector<std::string>{R"("client_update_required")"});
}

}  // namespace
}  // namespace kiv
