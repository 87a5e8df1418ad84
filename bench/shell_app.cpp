// Our shell with a stub command set: prints the time from process start to
// the page's first command and to the painted sign-in screen, then the round
// trip of 1,000 concurrent calls.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_clock.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"

namespace {

using namespace kiv::shell;

// Defines `send` ahead of kBurstScript, so the script's calls go through the shell's invoke and
// come back through on_command in main. The script's result is printed as the burst time, and the
// program then ends.
void run_burst(AppHandle app) {
  const std::string body =
      std::string("const send = (i) => window.__KIV_SHELL__.invoke('echo', {i});") +
      kiv::bench::kBurstScript;
  auto& shell = dynamic_cast<gtk::GtkShell&>(app.shell());
  webkit_web_view_call_async_javascript_function(
      shell.web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // This heap copy of the handle belongs to the callback, since run_burst has returned by
        // the time the script finishes.
        auto* app = static_cast<AppHandle*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        // A failed script leaves value null. The fallback is g_strdup'd so that the one g_free
        // below fits both cases.
        char* text = value ? jsc_value_to_string(value) : g_strdup("nan");
        std::printf("burst_ms %s\n", text);
        std::fflush(stdout);
        g_free(text);
        if (value)
          g_object_unref(value);
        // The exit request goes through the handle, so it has to come before the delete.
        app->request_exit(0);
        delete app;
      },
      new AppHandle(app));
}

// Settles once the sign-in form is in the document and a frame holding it
// has been painted, as the floor's empty document is measured.
constexpr const char* kSignInPainted = R"js(
await new Promise((painted) => {
  const check = () => document.getElementById("auth-form")
      ? requestAnimationFrame(() => requestAnimationFrame(painted))
      : requestAnimationFrame(check);
  check();
});
)js";

void wait_for_sign_in(AppHandle app, std::int64_t spawned) {
  struct Wait {
    AppHandle app;
    std::int64_t spawned;
  };
  auto& shell = dynamic_cast<gtk::GtkShell&>(app.shell());
  webkit_web_view_call_async_javascript_function(
      shell.web_view("main"), kSignInPainted, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes ownership of the Wait, which must outlive the run_burst call below; run_burst gets
        // its own copy of the handle.
        std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        // Nanoseconds to milliseconds: a difference of 250,000,000 prints as 250.000.
        std::printf("paint_ms %.3f\n", (kiv::bench::monotonic_ns() - wait->spawned) / 1e6);
        std::fflush(stdout);
        if (value)
          g_object_unref(value);
        run_burst(wait->app);
      },
      new Wait{app, spawned});
}

}  // namespace

int main(int argc, char** argv) {
  const auto spawned = kiv::bench::spawn_ns();
  auto context = build_app_context(embedded_app());
  if (!context)
    return 1;
  // Shared, so that copies of the handler still see one flag.
  auto first = std::make_shared<bool>(true);
  AppSpec spec;
  spec.on_command = [first, spawned](AppHandle app, PageCall call) {
    // exchange hands back the old value: the first command sees true and leaves false, so later
    // ones skip the timing and cannot start a second burst.
    if (std::exchange(*first, false)) {
      std::printf("first_command_ms %.3f\n", (kiv::bench::monotonic_ns() - spawned) / 1e6);
      std::fflush(stdout);
      gtk::later_on_main_thread([app, spawned] { wait_for_sign_in(app, spawned); });
    }
    // Moved to the heap so the task keeps the responder and arguments alive after this handler
    // returns.
    auto shared = std::make_shared<PageCall>(std::move(call));
    // Whatever its name, a command is answered with its own arguments, so {"i":7} comes back as
    // {"i":7}.
    app.spawn_blocking([shared] { shared->responder.resolve(shared->args_json); });
  };
  return run_application(*context, std::move(spec), nullptr,
                         std::vector<std::string>(argv, argv + argc));
}
