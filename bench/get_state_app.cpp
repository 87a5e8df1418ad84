// The real window and the real command layer: once the page has made its
// first call, 1,000 get_state calls at once through the page bridge and the
// dispatcher; prints each call's median and 99th-percentile answer time.
//
// With "--controller=PORT:SECRET" the state is signed in and connected to
// the core whose controller listens there (the stage the floor's
// "--page=connected" shows; a first answer that differs is reported). Then
// "--rhythm" times get_state at the page's rhythm instead of the burst,
// "--idle" prints when the stage stands connected and stays open until it is
// ended, and "--frames" prints the connected stage's frame counts
// (bench_clock.h) and ends; "--node=ID" connects through that node. HTTPS
// requests go to a closed loopback port.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/dispatch.h"
#include "bench/bench_clock.h"
#include "bench/stage_snapshot.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/embedded.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/loopback_transport.h"

namespace {

using namespace kiv::shell;

std::int64_t spawned = 0;

struct Options {
  std::uint16_t port = 0;  // 0: signed out, no core
  std::string secret;
  bool rhythm = false;
  bool idle = false;
  bool frames = false;
  std::string node = "tokyo";
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    options.rhythm = options.rhythm || arg == "--rhythm";
    options.idle = options.idle || arg == "--idle";
    options.frames = options.frames || arg == "--frames";
    if (arg.starts_with("--node="))
      options.node = arg.substr(7);
    if (arg.starts_with("--controller=")) {
      const auto colon = arg.find(':');
      options.port = static_cast<std::uint16_t>(std::stoi(arg.substr(13, colon - 13)));
      options.secret = arg.substr(colon + 1);
    }
  }
  return options;
}

// Signed in, connected to the core at `options` through its node, matching
// the floor's connected_snapshot.
kiv::Runtime connected(const Options& options) {
  kiv::Runtime runtime;
  runtime.settings.selected_node_id = options.node;
  kiv::Session session;
  session.account.display_name = "user#0001";
  session.subscription.used_bytes = 3221225472;
  session.subscription.quota_bytes = 107374182400;
  session.connection.node_id = options.node;
  session.account_session = kiv::AccountSession{"tok", "2027-01-01"};
  session.migration.claimed = true;
  runtime.login_session = std::move(session);
  runtime.status = "connected";
  runtime.controller_port = options.port;
  runtime.controller_secret = options.secret;
  return runtime;
}

void run_script(AppHandle app, const std::string& body, void (*done)(AppHandle, const char*)) {
  struct Call {
    AppHandle app;
    void (*done)(AppHandle, const char*);
  };
  auto& shell = dynamic_cast<gtk::GtkShell&>(app.shell());
  webkit_web_view_call_async_javascript_function(
      shell.web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        char* text = value ? jsc_value_to_string(value) : g_strdup("nan nan");
        call->done(call->app, text);
        g_free(text);
        if (value)
          g_object_unref(value);
      },
      new Call{app, done});
}

void print_call_times(AppHandle app, const char* text) {
  double p50 = 0, p99 = 0;
  std::sscanf(text, "%lf %lf", &p50, &p99);
  std::printf("call_p50_ms %.3f\ncall_p99_ms %.3f\n", p50, p99);
  std::fflush(stdout);
  app.request_exit(0);
}

void after_first_call(AppHandle app, const Options& options) {
  if (options.frames) {
    return run_script(app, kiv::bench::kFramesScript, [](AppHandle app, const char* text) {
      kiv::bench::print_frames(text);
      app.request_exit(0);
    });
  }
  if (options.idle) {
    return run_script(app, kiv::bench::kStageConnectedScript, [](AppHandle, const char*) {
      std::printf("stage_ms %.3f\n", (kiv::bench::monotonic_ns() - spawned) / 1e6);
      std::fflush(stdout);
    });
  }
  const std::string send = "const send = () => window.__KIV_SHELL__.invoke('get_state', {});";
  if (!options.rhythm)
    return run_script(app, send + kiv::bench::kCallTimesScript, print_call_times);
  run_script(app, send + kiv::bench::kRhythmScript, [](AppHandle app, const char* text) {
    kiv::bench::print_call_ms(text);
    app.request_exit(0);
  });
}

// Reports a first snapshot other than the floor's, so the two never show
// different stages unnoticed.
PageCall checked(PageCall call, const std::string& node) {
  auto original = std::make_shared<Responder>(std::move(call.responder));
  return PageCall{.command = std::move(call.command),
                  .args_json = std::move(call.args_json),
                  .responder = Responder([original, node](bool ok, std::string text) {
                    if (text != kiv::bench::connected_snapshot(node))
                      std::fprintf(stderr, "the snapshot differs from the floor's:\n%s\n",
                                   text.c_str());
                    ok ? original->resolve(std::move(text)) : original->reject(std::move(text));
                  }),
                  .raw_body = call.raw_body};
}

}  // namespace

int main(int argc, char** argv) {
  spawned = kiv::bench::spawn_ns();
  const Options options = read_options(argc, argv);
  auto context = build_app_context(embedded_app());
  if (!context)
    return 1;
  auto first = std::make_shared<bool>(true);
  AppSpec spec;
  spec.setup = [options](AppHandle app) -> kiv::Status {
    app.shell().platform().manage(kiv::testing::loopback_transport());
    app.manage(
        std::make_shared<kiv::StateLock>(options.port ? connected(options) : kiv::Runtime{}));
    app.manage(std::make_shared<kiv::LifecycleGate>());
    return {};
  };
  spec.on_command = [first, options](AppHandle app, PageCall call) {
    const bool check = std::exchange(*first, false);
    if (check)
      gtk::later_on_main_thread([app, options] { after_first_call(app, options); });
    if (check && options.port && call.command == "get_state")
      return kiv::dispatch_command(std::move(app), checked(std::move(call), options.node));
    kiv::dispatch_command(std::move(app), std::move(call));
  };
  return run_application(*context, std::move(spec), nullptr, {argv[0]});
}
