#include "acceptance/journey.h"

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "acceptance/page_driver.h"

namespace kiv::acceptance {
namespace {

class Journey {
 public:
  Journey(PageDriver& driver, std::string which) : driver_(driver), which_(std::move(which)) {}

  void expect(bool ok, const std::string& what) {
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", which_.c_str(), what.c_str());
    std::fflush(stdout);
    if (ok)
      return;
    driver_.screenshot(which_ + "-failed");
    std::printf("  the page shows: %s\n", driver_.text("body").c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
  void shot(const std::string& name) {
    expect(driver_.screenshot(which_ + "-" + std::to_string(++shots_) + "-" + name),
           "screenshot " + name);
  }
  void finished() {
    std::printf("journey %s finished\n", which_.c_str());
    std::fflush(stdout);
  }

 private:
  PageDriver& driver_;
  std::string which_;
  int shots_ = 0;
};

constexpr const char* kSignInShown = "document.getElementById('auth-form')";
constexpr const char* kClientShown = "document.querySelector('.client-shell')";

void sign_in(PageDriver& page, Journey& journey, const StandIns& stand_ins) {
  journey.expect(page.wait_for(kSignInShown, 30s), "the sign-in screen shows");
  journey.expect(page.text("#auth-title") == "Welcome back", "it greets with Welcome back");
  journey.shot("sign-in");
  journey.expect(page.click("#identity"), "the account field takes a click");
  page.type(kDemoIdentity);
  journey.expect(page.click("#password"), "the password field takes a click");
  page.type(kDemoPassword);
  journey.expect(page.eval("return document.getElementById('identity').value") == kDemoIdentity,
                 "the account field holds what was typed");
  journey.shot("sign-in-filled");
  page.press(XK_Return);
  journey.expect(page.wait_for(kClientShown), "Return signs in and the client shell shows");

  const auto sign_ins = stand_ins.sign_ins();
  journey.expect(sign_ins.size() == 1, "the service saw one sign-in");
  const auto body = nlohmann::json::parse(sign_ins[0].body, nullptr, false);
  journey.expect(body.is_object() && body.value("identity", "") == kDemoIdentity &&
                     body.value("device_auth", "").size() == 43,
                 "with the account typed and a new device credential");
  journey.shot("signed-in");
}

void first_run(PageDriver& page, Journey& journey, const StandIns& stand_ins) {
  sign_in(page, journey, stand_ins);
}

void second_run(PageDriver& page, Journey& journey, const StandIns& stand_ins) {
  journey.expect(page.wait_for(kClientShown, 30s), "it starts signed in");
  journey.expect(!page.wait_for(kSignInShown, 0ms), "without the sign-in screen");
  journey.expect(stand_ins.sign_ins().empty(), "and without signing in again");
  journey.shot("signed-in");
}

}  // namespace

void run_journey(shell::AppHandle app, const StandIns& stand_ins, const std::string& which,
                 const std::filesystem::path& screenshots) {
  PageDriver page(app, screenshots);
  Journey journey(page, which);
  if (which == "first")
    first_run(page, journey, stand_ins);
  else
    second_run(page, journey, stand_ins);
  journey.expect(stand_ins.unexpected().empty(), "the stand-ins saw only requests they serve");
  journey.finished();
  page.close_window();
}

}  // namespace kiv::acceptance
