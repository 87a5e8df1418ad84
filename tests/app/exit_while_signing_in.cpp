/*
 * Keeps a sign-in unanswered, closes the window on top of it and prints what happens for the test
 * script to read. Each step starts from the callback of the one before: sign-in sent, its request
 * held, window closed and hidden, window shown, requests released, disconnect tried. The steps
 * share one Hold and the page's window.__signIn, which the last script awaits.
 */
#include "exit_while_signing_in.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "held_service.h"
#include "shell/window_steps.h"

namespace kiv::probe {
namespace {

using shell::AppHandle;
using shell::probe::check;
using shell::probe::in_page;
using shell::probe::real_shell;
using shell::probe::when;

// Far beyond what the test script waits for.
constexpr int kPatienceMs = 90'000;
// Counted from the start of run, while kPatienceMs (90 s) starts only after the step that hides
// the window.
constexpr auto kFallback = std::chrono::seconds(100);

// Returns 'sent' without awaiting the login, which cannot finish while held. The kept promise
// turns a refusal into text, so awaiting it later does not throw.
const std::string kSignIn =
    "window.__signIn = window.__KIV_SHELL__.invoke('login_account',"
    " {identity: 'held@example.com', password: 'pw'})"
    ".then(() => 'signed in', (e) => 'refused: ' + e); return 'sent';";
// The sign-in fails as an unreachable service would; what the disconnect
// after it answers is the point.
const std::string kAfterSignIn =
    "await window.__signIn;"
    "return await window.__KIV_SHELL__.invoke('disconnect', {})"
    ".then(() => 'answered', (e) => 'refused: ' + e);";

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void release_once_shown(AppHandle app, std::shared_ptr<Hold> hold, GtkWidget* window) {
  when([window] { return gtk_widget_get_visible(window) != FALSE; },
       [=] {
         print(gtk_widget_get_visible(window) ? "window shown again" : "window still hidden");
         print("requests released");
         // Must precede the next script, which awaits the sign-in and could not go on while its
         // request is held.
         hold->release();
         in_page(app, kAfterSignIn,
                 [](std::string answer) { print("after the sign-in, disconnect " + answer); });
       },
       kPatienceMs);
}

void run(AppHandle app, std::shared_ptr<Hold> hold) {
  std::thread([hold] {
    hold->wait_released_or(kFallback);
    hold->release();
  }).detach();
  GtkWidget* window = GTK_WIDGET(real_shell(app).gtk_window("main"));
  in_page(app, kSignIn, [=](std::string) {
    // Not the update check's request, which the hold keeps as well.
    when([hold] { return hold->waits_for("/session/login"); },
         [=] {
           check(hold->waits_for("/session/login"), "the sign-in waits in its request");
           gtk_window_close(GTK_WINDOW(window));
           when([window] { return !gtk_widget_get_visible(window); },
                [=] {
                  check(!gtk_widget_get_visible(window),
                        "the close hides the window while the sign-in waits");
                  release_once_shown(app, hold, window);
                });
         });
  });
}

}  // namespace

void add_exit_while_signing_in(ProgramHooks& hooks) {
  run_with_service_held(hooks, run);
}

}  // namespace kiv::probe
