// The real window and the real command layer: once the page has made its
// first call, 1,000 get_state calls at once through the page bridge and the
// dispatcher; prints each call's median and 99th-percentile answer time.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/dispatch.h"
#include "bench/bench_clock.h"
#include "lifecycle/gates.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/embedded.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "storage/state_lock.h"

namespace {

using namespace kiv::shell;

void run_calls(AppHandle app) {
  const std::string body =
      std::string("const send = () => window.__KIV_SHELL__.invoke('get_state', {});") +
      kiv::bench::kCallTimesScript;
  auto& shell = dynamic_cast<gtk::GtkShell&>(app.shell());
  webkit_web_view_call_async_javascript_function(
      shell.web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AppHandle> app(static_cast<AppHandle*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        char* text = value ? jsc_value_to_string(value) : g_strdup("nan nan");
        double p50 = 0, p99 = 0;
        std::sscanf(text, "%lf %lf", &p50, &p99);
        std::printf("call_p50_ms %.3f\ncall_p99_ms %.3f\n", p50, p99);
        std::fflush(stdout);
        g_free(text);
        if (value)
          g_object_unref(value);
        app->request_exit(0);
      },
      new AppHandle(app));
}

}  // namespace

int main(int argc, char** argv) {
  auto context = build_app_context(embedded_app());
  if (!context)
    return 1;
  auto first = std::make_shared<bool>(true);
  AppSpec spec;
  spec.setup = [](AppHandle app) -> kiv::Status {
    app.manage(std::make_shared<kiv::StateLock>(kiv::Runtime{}));
    app.manage(std::make_shared<kiv::LifecycleGate>());
    return {};
  };
  spec.on_command = [first](AppHandle app, PageCall call) {
    if (std::exchange(*first, false))
      gtk::later_on_main_thread([app] { run_calls(app); });
    kiv::dispatch_command(std::move(app), std::move(call));
  };
  return run_application(*context, std::move(spec), nullptr,
                         std::vector<std::string>(argv, argv + argc));
}
