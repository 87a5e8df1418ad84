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
//
// "--screen=NAME" starts in the state of that screen of the rest bench
// (rest_screens.h), brings the screen up, prints when it has settled and
// stays open; "--account=PORT:CA_FILE" sends the account service's requests
// to the fake listening there, "--theme=light" shows the light theme and
// "--shot=FILE" saves the window as a PNG once settled and ends. With
// "--trace" the page counts what runs once the screen has settled
// (kRestTracer) and the window counts the frames it draws; SIGUSR1 prints
// both as "trace ..." lines, then "trace_end".
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatch.h"
#include "bench/bench_clock.h"
#include "bench/rest_screens.h"
#include "bench/stage_snapshot.h"
#include "platform/curl_http_transport.h"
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
  const kiv::bench::RestScreen* screen = nullptr;
  std::uint16_t account_port = 0;  // 0: the closed port
  std::string account_ca;          // the fake's trust anchor, PEM
  bool light = false;
  std::string shot;
  bool trace = false;
};

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    options.rhythm = options.rhythm || arg == "--rhythm";
    options.idle = options.idle || arg == "--idle";
    options.frames = options.frames || arg == "--frames";
    if (arg.starts_with("--node="))
      options.node = arg.substr(7);
    if (arg.starts_with("--screen=")) {
      options.screen = kiv::bench::rest_screen(arg.substr(9));
      if (!options.screen)
        std::fprintf(stderr, "no screen %s\n", arg.c_str() + 9);
    }
    if (arg.starts_with("--account=")) {
      const auto colon = arg.find(':');
      options.account_port = static_cast<std::uint16_t>(std::stoi(arg.substr(10, colon - 10)));
      options.account_ca = read_file(arg.substr(colon + 1));
    }
    options.light = options.light || arg == "--theme=light";
    options.trace = options.trace || arg == "--trace";
    if (arg.starts_with("--shot="))
      options.shot = arg.substr(7);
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

// The state a rest screen starts in: signed out, signed in and stopped, or
// connected (to the core at `options`); through the screen's node and mode.
// The account session's token tells the fake account service which node
// list to answer.
kiv::Runtime rest_state(const Options& options) {
  const auto& screen = *options.screen;
  if (!screen.signed_in)
    return kiv::Runtime{};
  Options through = options;
  through.node = std::string(screen.node);
  kiv::Runtime runtime = connected(through);
  runtime.settings.mode = std::string(screen.mode);
  runtime.login_session->account_session->token =
      screen.fast_node_listed ? "with-fast-node" : "without-fast-node";
  if (!screen.connected) {
    runtime.status = "stopped";
    runtime.controller_port = 0;
    runtime.controller_secret.clear();
  }
  return runtime;
}

// The program's transport; the account service mapped to the fake at
// `options` (or, as the download site always is, to a closed port).
std::shared_ptr<kiv::platform::HttpTransport> transport(const Options& options) {
  if (!options.account_port)
    return kiv::testing::loopback_transport();
  const std::string origin(kiv::ACCOUNT_SERVICE_BASE);
  const std::string host = origin.substr(origin.find("://") + 3);
  const std::string closed = "127.0.0.1:" + std::to_string(kiv::testing::closed_loopback_port());
  return kiv::platform::make_curl_transport(
      {.trusted_ca_pem = options.account_ca,
       .connect_to = {host + ":443:127.0.0.1:" + std::to_string(options.account_port),
                      std::string(kiv::DOWNLOAD_HOST) + ":443:" + closed},
       .time_limit = std::chrono::seconds(5)});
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

// The window as it is on the display, saved as a PNG.
bool save_window(AppHandle app, const std::string& path) {
  auto& shell = dynamic_cast<gtk::GtkShell&>(app.shell());
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(shell.web_view("main")));
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window)
    return false;
  // Read from the screen, not the window: the web view's composited layers
  // reach the window only there.
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  GdkPixbuf* pixels =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(window),
                                 gdk_window_get_height(window));
  const bool saved = pixels && gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
  if (pixels)
    g_object_unref(pixels);
  return saved;
}

// With --trace, the window's frames: how many it has drawn since the screen
// settled, when the first of those came (ms after), when the last came, and
// how long before the screen settled the last frame before it came.
struct Frames {
  int drawn = 0;
  std::string times;
  std::int64_t last_us = 0;
  std::int64_t settled_us = 0;
  std::int64_t quiet_before_settled_ms = 0;
};
Frames frames;
bool tracing = false;

// The page's counts and the window's frames as "trace ..." lines.
void print_trace(AppHandle app) {
  run_script(app, "return window.__kivRestTrace ? window.__kivRestTrace.report() : 'no_tracer 1';",
             [](AppHandle, const char* text) {
               std::printf("trace frames_drawn %d\n", frames.drawn);
               std::printf("trace last_frame_before_settled_ms %lld\n",
                           static_cast<long long>(frames.quiet_before_settled_ms));
               if (!frames.times.empty())
                 std::printf("trace frames_drawn_at_ms%s\n", frames.times.c_str());
               for (std::string_view rest = text; !rest.empty();) {
                 const auto end = std::min(rest.find('\n'), rest.size());
                 std::printf("trace %.*s\n", static_cast<int>(end), rest.data());
                 rest.remove_prefix(std::min(end + 1, rest.size()));
               }
               std::printf("trace_end\n");
               std::fflush(stdout);
             });
}

gboolean count_frame(GtkWidget*, cairo_t*, gpointer) {
  frames.last_us = g_get_monotonic_time();
  if (++frames.drawn <= 20) {
    frames.times += ' ';
    frames.times += std::to_string((frames.last_us - frames.settled_us) / 1000);
  }
  return FALSE;
}

// For --trace: the tracer in the page before the page's own code, the
// window's frames counted, and SIGUSR1 answered with the trace.
void install_trace(AppHandle app) {
  tracing = true;
  auto& shell = dynamic_cast<gtk::GtkShell&>(app.shell());
  WebKitWebView* view = shell.web_view("main");
  g_signal_connect(view, "draw", G_CALLBACK(count_frame), nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kiv::bench::kRestTracer, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        print_trace(*static_cast<AppHandle*>(data));
        return G_SOURCE_CONTINUE;
      },
      new AppHandle(app));
}

// The measured span opens: the counts start and the bench is told.
void open_span(AppHandle app) {
  const auto opened = [](AppHandle, const char*) {
    frames.settled_us = g_get_monotonic_time();
    frames.quiet_before_settled_ms = (frames.settled_us - frames.last_us) / 1000;
    frames.drawn = 0;
    frames.times.clear();
    std::printf("settled_ms %.3f\n", (kiv::bench::monotonic_ns() - spawned) / 1e6);
    std::fflush(stdout);
  };
  if (!tracing)
    return opened(app, "");
  run_script(app, "window.__kivRestTrace?.start(); return 'started';", opened);
}

void bring_up_screen(AppHandle app, const Options& options) {
  std::string body = kiv::bench::kRestHelpers;
  if (options.light)
    body +=
        "localStorage.setItem('kiv-theme', 'light'); document.documentElement.dataset.theme = "
        "'light';\n";
  body += std::string(options.screen->drive) + "\n" + kiv::bench::kRestSettle;
  static std::string shot;
  shot = options.shot;
  run_script(app, body, [](AppHandle app, const char* text) {
    if (std::string_view(text) != "settled")
      std::fprintf(stderr, "the screen did not come up: %s\n", text);
    if (!shot.empty()) {
      // A second more for the window to show the last frames drawn.
      g_timeout_add_seconds(
          1,
          [](gpointer data) -> gboolean {
            std::unique_ptr<AppHandle> held(static_cast<AppHandle*>(data));
            if (!save_window(*held, shot))
              std::fprintf(stderr, "could not save %s\n", shot.c_str());
            held->request_exit(0);
            return G_SOURCE_REMOVE;
          },
          new AppHandle(app));
      return;
    }
    open_span(app);
  });
}

void after_first_call(AppHandle app, const Options& options) {
  if (options.screen)
    return bring_up_screen(app, options);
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
    app.shell().platform().manage(transport(options));
    app.manage(std::make_shared<kiv::StateLock>(options.screen ? rest_state(options)
                                                : options.port ? connected(options)
                                                               : kiv::Runtime{}));
    app.manage(std::make_shared<kiv::LifecycleGate>());
    // Before the page has loaded: the window is made, the main loop not run.
    if (options.screen && options.trace)
      install_trace(app);
    return {};
  };
  spec.on_command = [first, options](AppHandle app, PageCall call) {
    const bool check = std::exchange(*first, false);
    if (check)
      gtk::later_on_main_thread([app, options] { after_first_call(app, options); });
    if (check && options.port && !options.screen && call.command == "get_state")
      return kiv::dispatch_command(std::move(app), checked(std::move(call), options.node));
    kiv::dispatch_command(std::move(app), std::move(call));
  };
  return run_application(*context, std::move(spec), nullptr, {argv[0]});
}
