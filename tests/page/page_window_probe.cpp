// The page in the real window, over a scripted command set: boot, then
// sign-in once the first snapshot arrives; the font; a native rejection in
// "Sign in failed"; the strict exit warning asking "Leave Strict mode?".
//   page_window_probe <screenshot folder>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../shell/window_steps.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/main_thread.h"

namespace kiv::shell {
namespace {

using namespace probe;

constexpr const char* kSignedOut =
    R"({"rttMs":null,"nodeLoadPercent":null,"activated":false,"reauthRequired":false,)"
    R"("account":"","usedBytes":0,"quotaBytes":0,"resetAt":0,"mode":"rule","status":"stopped",)"
    R"("error":"","downloadBps":0,"uploadBps":0,"tip":"","accountMode":false,)"
    R"("migrationClaimed":false,"canAutoClaim":false,"migrationError":"","nodeId":"当前节点",)"
    R"("selectedNodeId":"","updateRequired":false,"updateNotice":null})";
constexpr const char* kRejection = "登录失败：账号或密码错误 <b>&amp;</b> \"引号\"";

// Until the probe has seen the boot screen, the first get_state waits.
struct Held {
  std::mutex mutex;
  std::optional<PageCall> first_state;
  bool released = false;
  std::string screenshots;
};

std::string wait_for(const std::string& condition) {
  return "for (let i = 0; i < 250 && !(" + condition +
         "); i++) await new Promise((r) => setTimeout(r, 20));\n";
}

std::shared_ptr<std::vector<Step>> steps(std::shared_ptr<Held> held) {
  auto steps = std::make_shared<std::vector<Step>>();
  steps->push_back({"the boot screen shows while the first snapshot is awaited",
                    wait_for("document.querySelector('.boot')") +
                        "return document.querySelector('.boot p').textContent;",
                    equals("Starting KIV'S HY2"), [held](AppHandle) {
                      std::lock_guard lock(held->mutex);
                      held->released = true;
                      if (held->first_state)
                        held->first_state->responder.resolve(kSignedOut);
                    }});
  steps->push_back({"then the sign-in screen",
                    wait_for("document.getElementById('auth-form')") +
                        "return document.getElementById('auth-title').textContent;",
                    equals("Welcome back"), nullptr});
  steps->push_back({"the Geist font is loaded",
                    "await document.fonts.ready; return String(document.fonts.check('500 12px "
                    "Geist'));",
                    equals("true"), [held](AppHandle app) {
                      save_screenshot(app, held->screenshots + "/window-sign-in.png", [] {});
                    }});
  steps->push_back({"a native rejection shows byte for byte in Sign in failed",
                    "document.getElementById('identity').value = 'name#0001';"
                    "document.getElementById('password').value = 'pw';"
                    "document.querySelector('#auth-form button[type=submit]').click();" +
                        wait_for("document.querySelector('.modal')") +
                        "return document.getElementById('modal-title').textContent + '|' +"
                        "  document.getElementById('modal-body').textContent;",
                    equals(std::string("Sign in failed|") + kRejection), [held](AppHandle app) {
                      save_screenshot(app, held->screenshots + "/window-sign-in-failed.png", [] {});
                    }});
  steps->push_back({"Escape closes it",
                    "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
                        wait_for("!document.querySelector('.modal')") +
                        "return String(document.querySelectorAll('.modal').length);",
                    equals("0"),
                    [](AppHandle app) { (void)app.emit("strict-exit-warning", "null"); }});
  steps->push_back({"the strict exit warning asks to leave Strict mode",
                    wait_for("document.getElementById('modal-title')") +
                        wait_for("document.activeElement.id === 'modal-secondary'") +
                        "return document.getElementById('modal-title').textContent + '|' +"
                        "  document.getElementById('modal-primary').textContent + '|' +"
                        "  document.activeElement.id;",
                    equals("Leave Strict mode?|Quit client|modal-secondary"), nullptr});
  return steps;
}

AppSpec spec(std::shared_ptr<Held> held) {
  AppSpec spec;
  spec.setup = [](AppHandle) -> Status { return {}; };
  spec.on_command = [held](AppHandle app, PageCall call) {
    if (call.command == "get_state") {
      std::lock_guard lock(held->mutex);
      if (!held->released && !held->first_state) {
        held->first_state.emplace(std::move(call));
        gtk::later_on_main_thread(
            [app, held] { run_steps(app, steps(held), 0, [app] { app.request_exit(0); }); });
        return;
      }
      return call.responder.resolve(kSignedOut);
    }
    if (call.command == "login_account")
      return call.responder.reject(kRejection);
    call.responder.reject("unexpected command " + call.command);
  };
  return spec;
}

}  // namespace
}  // namespace kiv::shell

int main(int argc, char** argv) {
  using namespace kiv::shell;
  if (argc != 2)
    return std::fprintf(stderr, "usage: page_window_probe <screenshot folder>\n"), 2;
  auto context = build_app_context(embedded_app());
  if (!context)
    return std::fprintf(stderr, "%s\n", context.error().c_str()), 1;
  auto held = std::make_shared<Held>();
  held->screenshots = argv[1];
  g_mkdir_with_parents(argv[1], 0700);
  const int status = run_application(*context, spec(held), nullptr, {argv[0]});
  probe::check(status == 0, "exit status " + std::to_string(status));
  return probe::failures == 0 ? 0 : 1;
}
