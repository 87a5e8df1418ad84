#include "exit_while_connecting.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "held_service.h"
#include "shell/window_steps.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv::probe {
namespace {

using namespace std::chrono_literals;
using shell::AppHandle;
using shell::probe::check;
using shell::probe::in_page;
using shell::probe::real_shell;
using shell::probe::when;

const std::string kPhase = "document.getElementById('stage')?.dataset.phase";
// The page learns of the connect from its next poll and changes its screen.
const std::string kConnectingShown = kPhase + " === 'authenticating'";
// Once the page's own frames have settled (its start, its change to the
// connecting screen): what is measured is the window's answer, not how long
// a fresh screen's first frames take.
const std::string kSettle =
    shell::probe::wait_for(shell::probe::kStill) +
    "for (let i = 0; i < 10; i++) await new Promise((r) => requestAnimationFrame(() => r()));\n";

// The page's slowest get_state and slowest next frame over five rounds, in
// milliseconds, once it shows the connect and has settled there.
std::string slowest_answers(bool confirm_exit_first) {
  return std::string(shell::probe::kSleep) + shell::probe::wait_for(kConnectingShown) + kSettle +
         (confirm_exit_first ? "await window.__KIV_SHELL__.invoke('confirm_exit', {});\n" : "") +
         "let call = 0, frame = 0;"
         "for (let i = 0; i < 5; i++) {"
         "  const t = performance.now(); await window.__KIV_SHELL__.invoke('get_state', {});"
         "  const s = performance.now(); call = Math.max(call, s - t);"
         "  await new Promise((r) => requestAnimationFrame(() => r()));"
         "  frame = Math.max(frame, performance.now() - s); await sleep(100); }"
         "return Math.round(call) + ' ' + Math.round(frame) + ' ' + " +
         kPhase + ";";
}

const std::string kConnectOnceSettled =
    kSettle + "window.__KIV_SHELL__.invoke('connect', {}); return 'sent';";

// A frame's time is mostly the page's own drawing, without a GPU and on a
// loaded machine: it must show that painting goes on, no more.
void check_answers(const std::string& answers, const std::string& when) {
  int call = -1;
  int frame = -1;
  const bool read = std::sscanf(answers.c_str(), "%d %d", &call, &frame) == 2;
  check(read && call >= 0 && call < 1000 && frame >= 0 && frame < 3000,
        "get_state answers within 1 s and the window paints " + when + ": " + answers);
}

std::string status(const AppHandle& app) {
  return app.try_state<StateLock>()->lock()->status;
}

void sign_in(const AppHandle& app) {
  Session session;
  session.connection = {.server = "127.0.0.1:443",
                        .auth = "tunnel-password",
                        .tls = {.sni = "node.test"},
                        .node_id = "n1",
                        .config_version = 1};
  session.account_session = AccountSession{.token = "token", .expires_at = ""};
  session.migration.claimed = true;
  app.try_state<StateLock>()->lock()->login_session = session;
}

void close_then_release(const AppHandle& app, std::shared_ptr<Hold> hold) {
  GtkWindow* window = real_shell(app).gtk_window("main");
  const auto asked = std::chrono::steady_clock::now();
  gtk_window_close(window);
  when([window] { return !gtk_widget_get_visible(GTK_WIDGET(window)); },
       [=] {
         const auto took = std::chrono::steady_clock::now() - asked;
         check(!gtk_widget_get_visible(GTK_WIDGET(window)) && took < 1s,
               "the close button hides the window while the exit waits");
         std::printf("requests released\n");
         std::fflush(stdout);
         hold->release();
       });
}

void run(AppHandle app, std::shared_ptr<Hold> hold) {
  // Far beyond what the run takes; a window that stays frozen meets it.
  std::thread([hold] {
    hold->wait_released_or(30s);
    hold->release();
  }).detach();
  sign_in(app);
  in_page(app, kConnectOnceSettled, [=](std::string) {
    when([app] { return status(app) == status::kAuthenticating; },
         [=] {
           check(status(app) == status::kAuthenticating, "the connect waits in its first request");
           // The exit request a user's kill sends.
           std::raise(SIGTERM);
           in_page(app, slowest_answers(false), [=](std::string answers) {
             check_answers(answers, "while the exit a SIGTERM asked for waits");
             // A second exit request meanwhile, confirmed on the page.
             in_page(app, slowest_answers(true), [=](std::string again) {
               check_answers(again, "after a confirmed exit too");
               close_then_release(app, hold);
             });
           });
         });
  });
}

}  // namespace

void add_exit_while_connecting(ProgramHooks& hooks) {
  run_with_service_held(hooks, run);
}

}  // namespace kiv::probe
