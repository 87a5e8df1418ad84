/*
 * Checks the two commands behind the update notice: dismiss_update, which closes it, and
 * open_update_download, which passes its address to the browser. The fixture installs a recording
 * opener in place of the platform's, so a test reads back the exact address and no browser starts.
 * Tests put a notice and the update-required flag straight into the runtime state, call a command,
 * then compare its answer with the state and the opener's list.
 */
#include "lifecycle/update_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "platform/browser_opener.h"
#include "service/build_settings.h"
#include "service/download_url.h"
#include "service/service_fixture.h"
#include "service/update_required.h"

namespace kiv {
namespace {

// Records what it was asked to open instead of starting a browser.
class RecordingOpener final : public platform::BrowserOpener {
 public:
  // Notes the address before answering a failure, so a failed call is listed too. The interface
  // makes open const, hence the mutable list and mutex.
  Status open(std::string_view url) const override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    if (failure_)
      return fail(*failure_);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // From this call on, open answers the given text as its error.
  void fail_with(std::string text) { failure_ = std::move(text); }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

class UpdateCommands : public testing::ServiceFixture {
 protected:
  // Members are initialised before the constructor body runs, so opener_ already points to an
  // object here although it is declared further down.
  UpdateCommands() { shell_->platform().manage<platform::BrowserOpener>(opener_); }
  void set_notice(std::optional<UpdateNotice> notice, bool required = false) {
    with_state([&](Runtime& r) {
      r.update_notice = std::move(notice);
      r.update_required = required;
    });
  }
  std::optional<UpdateNotice> notice() {
    return with_state([](Runtime& r) { return r.update_notice; });
  }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
};

const std::string kRoot = download_site_root();

TEST_F(UpdateCommands, DismissClosesOnlyAnOptionalNotice) {
  const UpdateNotice optional{"0.3.0", false, "notes", kRoot + "win.exe"};
  // Differs from the optional notice in this one flag, so the flag alone decides the outcome.
  UpdateNotice mandatory = optional;
  mandatory.mandatory = true;
  struct Case {
    const char* name;
    std::optional<UpdateNotice> notice;
    bool required;
    bool dismissed;
  };
  // Two things forbid dismissing: a mandatory notice, and the required flag even when the notice
  // is optional. Having no notice at all counts as success, so a repeated dismiss is harmless.
  const Case cases[] = {
      {.name = "optional notice", .notice = optional, .required = false, .dismissed = true},
      {.name = "no notice", .notice = std::nullopt, .required = false, .dismissed = true},
      {.name = "mandatory notice", .notice = mandatory, .required = false, .dismissed = false},
      {.name = "update required", .notice = optional, .required = true, .dismissed = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_notice(c.notice, c.required);
    auto answer = dismiss_update(app());
    if (c.dismissed) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->update_notice, std::nullopt);
      EXPECT_EQ(notice(), std::nullopt);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), UPDATE_REQUIRED_TEXT);
      // A refused dismiss leaves the notice in place, field for field.
      EXPECT_EQ(notice(), c.notice);
    }
  }
  // Neither a file nor an event: the next check may offer the notice again.
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "mandatory-update.json"));
}

TEST_F(UpdateCommands, OpenHandsTheCheckedAddressToTheOpener) {
  struct Case {
    const char* name;
    std::optional<std::string> url;  // none: no notice
    // None means that the address is refused and nothing reaches the opener.
    std::optional<std::string> opened;
  };
  // A notice's address must stay on the download site: another host, another port on the right
  // host, or an added query is refused. Without a notice the site's root is opened instead.
  const Case cases[] = {
      {"no notice opens the root", std::nullopt, kRoot},
      {"the notice's file", kRoot + "download/kiv.exe", kRoot + "download/kiv.exe"},
      // The parser's form is what was checked, so it is what is opened.
      {"a line break inside", kRoot + "down\nload/kiv.exe", kRoot + "download/kiv.exe"},
      {"another port", "https://" + std::string(DOWNLOAD_HOST) + ":8443/", std::nullopt},
      {"a query", kRoot + "?x=1", std::nullopt},
      {"another host", "https://evil.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<UpdateNotice> n;
    if (c.url)
      n = UpdateNotice{"0.3.0", true, "notes", *c.url};
    // The required flag is set in all of these cases, since the download must stay reachable when
    // nothing else is left to do.
    set_notice(n, true);
    // The opener's list grows across the cases, so the check is on the difference and not on the
    // total.
    std::size_t before = opener_->opened().size();

    auto opened = open_update_download(app());

    if (c.opened) {
      EXPECT_TRUE(opened) << opened.error();
      ASSERT_EQ(opener_->opened().size(), before + 1);
      EXPECT_EQ(opener_->opened().back(), *c.opened);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), kUpdateAddressInvalidText);
      EXPECT_EQ(opener_->opened().size(), before);
    }
  }
}

TEST_F(UpdateCommands, OpenerFailureIsTheAnswer) {
  opener_->fail_with("No such file or directory (os error 2)");
  auto opened = open_update_download(app());
  ASSERT_FALSE(opened);
  // The opener's own text follows a fixed prefix, so the reason given by the system reaches the
  // user unchanged.
  EXPECT_EQ(opened.error(), "无法打开系统浏览器：No such file or directory (os error 2)");
}

TEST_F(UpdateCommands, PoisonedStateAnswersTheLockText) {
  // Both commands read the state first. With its lock poisoned they answer that error, and no
  // address is taken from a state that may be half written.
  poison(*state_);
  EXPECT_EQ(dismiss_update(app()).error(), "state lock failed");
  EXPECT_EQ(open_update_download(app()).error(), "state lock failed");
  EXPECT_THAT(opener_->opened(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kiv
