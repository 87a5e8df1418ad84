// The floor: a bare WebKitGTK window whose inline page posts one message on
// load, one once its empty document has been painted, and then 1,000 at
// once, each answered inline; nothing else. With "--call-times" it prints
// each call's median and 99th-percentile time instead of the whole burst's;
// with "--idle" it runs no burst and stays open until it is ended.
//
// With "--page=connected" or "--page=signed-out" it shows instead the built
// page from the program's own assets, served as the program serves them,
// with a stub bridge that answers get_state with a fixed snapshot and every
// other command with a failure; it prints the time to its first get_state
// answer and, when connected, the time until the stage stands connected, and
// stays open. With "--rhythm" it then times get_state at the page's rhythm
// and ends; with "--frames" it prints instead the connected stage's frame
// counts (bench_clock.h) and ends. "--node=ID" connects the stage through
// that node (the fast node gives the fast layout). With
// "--controller=PORT:SECRET" each get_state first does the work every answer
// of the program's must do while connected: on a worker, the core's byte
// totals read over one kept connection to its controller; the answer then
// goes back on the main thread.
//
// With "--loop=NAME" it shows one loop of the page alone (rest_screens.h):
// the program's own stylesheet over only that loop's markup; it prints when
// the loop has settled and stays open.
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bench/bench_clock.h"
#include "bench/rest_screens.h"
#include "bench/stage_snapshot.h"
#include "shell/app_context.h"
#include "shell/embedded.h"
#include "shell/gtk/page_scheme.h"

namespace {

std::int64_t spawned = 0;
bool first = true;
bool call_times = false;
bool idle = false;
bool rhythm = false;
bool frames = false;
bool page_mode = false;
bool connected = false;
std::string node = "tokyo";  // the connected stage's node
std::string answer_state;    // the stub's get_state answer
const kiv::bench::BareLoop* loop = nullptr;

double since_spawn_ms() {
  return (kiv::bench::monotonic_ns() - spawned) / 1e6;
}

using Done = void (*)(const char*);

// Runs page code in the view; its text result goes to `done`.
void run_script(WebKitWebView* view, const std::string& body, Done done) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        const Done done = *static_cast<Done*>(data);
        delete static_cast<Done*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        char* text = value ? jsc_value_to_string(value) : g_strdup("nan nan");
        done(text);
        g_free(text);
        if (value)
          g_object_unref(value);
      },
      new Done(done));
}

void print_call_times(const char* text) {
  double p50 = 0, p99 = 0;
  std::sscanf(text, "%lf %lf", &p50, &p99);
  std::printf("call_p50_ms %.3f\ncall_p99_ms %.3f\n", p50, p99);
  std::fflush(stdout);
  gtk_main_quit();
}

void run_burst(WebKitWebView* view) {
  const std::string body =
      std::string("const send = (i) => window.webkit.messageHandlers.b.postMessage(String(i));") +
      (call_times ? kiv::bench::kCallTimesScript : kiv::bench::kBurstScript);
  run_script(
      view, body, call_times ? print_call_times : +[](const char* text) {
        std::printf("burst_ms %s\n", text);
        std::fflush(stdout);
        gtk_main_quit();
      });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer view) {
  char* text = jsc_value_to_string(value);
  const bool painted = std::string(text) == "painted";
  if (first) {
    first = false;
    std::printf("first_command_ms %.3f\n", since_spawn_ms());
    std::fflush(stdout);
  } else if (painted && !idle) {
    std::printf("paint_ms %.3f\n", since_spawn_ms());
    std::fflush(stdout);
    g_idle_add(
        [](gpointer view) -> gboolean {
          run_burst(WEBKIT_WEB_VIEW(view));
          return G_SOURCE_REMOVE;
        },
        view);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

// The page's bridge as the page uses it, each call one message answered in
// the same envelope the program's bridge answers in.
constexpr const char* kStubBridge = R"js((function () {
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.b;
  const invoke = (cmd) => handler.postMessage(String(cmd)).then((text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  });
  let next = 0;
  Object.defineProperty(window, "__KIV_SHELL__", {value: Object.freeze({
    invoke, listen: () => Promise.resolve(next++), call: () => Promise.resolve(null),
  })});
})();)js";

void after_first_state(WebKitWebView* view) {
  if (rhythm) {
    const std::string body = "const send = () => window.__KIV_SHELL__.invoke('get_state', {});" +
                             kiv::bench::kRhythmScript;
    return run_script(view, body, [](const char* text) {
      kiv::bench::print_call_ms(text);
      gtk_main_quit();
    });
  }
  if (!connected)
    return;
  if (frames) {
    return run_script(view, kiv::bench::kFramesScript, [](const char* text) {
      kiv::bench::print_frames(text);
      gtk_main_quit();
    });
  }
  run_script(view, kiv::bench::kStageConnectedScript, [](const char*) {
    std::printf("stage_ms %.3f\n", since_spawn_ms());
    std::fflush(stdout);
  });
}

// The core's controller, read once per get_state as the program reads it.
struct Controller {
  std::mutex mutex;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
};
Controller* controller = nullptr;  // none: answered inline
GThreadPool* workers = nullptr;
std::uint64_t totals_read = 0;  // kept, as the program keeps its totals

bool open_controller(const std::string& arg) {
  const auto colon = arg.find(':');
  if (colon == std::string::npos)
    return false;
  controller = new Controller;
  controller->curl = curl_easy_init();
  if (!controller->curl)
    return false;
  const std::string url = "http://127.0.0.1:" + arg.substr(0, colon) + "/connections";
  const std::string auth = "Authorization: Bearer " + arg.substr(colon + 1);
  controller->headers = curl_slist_append(nullptr, auth.c_str());
  CURL* curl = controller->curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 450L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, controller->headers);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &controller->body);
  return true;
}

struct PendingState {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean answer_pending(gpointer data) {
  auto* pending = static_cast<PendingState*>(data);
  JSCValue* answer = jsc_value_new_string(pending->context, answer_state.c_str());
  webkit_script_message_reply_return_value(pending->reply, answer);
  g_object_unref(answer);
  g_object_unref(pending->context);
  webkit_script_message_reply_unref(pending->reply);
  delete pending;
  return G_SOURCE_REMOVE;
}

// On a worker: the byte totals, read and parsed; then the answer.
void read_totals(gpointer data, gpointer) {
  {
    std::lock_guard lock(controller->mutex);
    controller->body.clear();
    if (curl_easy_perform(controller->curl) == CURLE_OK) {
      const auto totals = nlohmann::json::parse(controller->body, nullptr, false);
      for (const char* key : {"downloadTotal", "uploadTotal"}) {
        const auto found = totals.is_object() ? totals.find(key) : totals.end();
        if (found != totals.end() && found->is_number_unsigned())
          totals_read += found->get<std::uint64_t>();
      }
    }
  }
  g_idle_add(answer_pending, data);
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer view) {
  char* command = jsc_value_to_string(value);
  const bool state = std::string_view(command) == "get_state";
  g_free(command);
  if (state && controller) {
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    g_thread_pool_push(workers, new PendingState{reply, context}, nullptr);
  } else {
    JSCValue* answer = jsc_value_new_string(
        jsc_value_get_context(value),
        state ? answer_state.c_str() : R"({"ok":false,"error":"not in the floor"})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  }
  if (state && first) {
    first = false;
    std::printf("first_state_ms %.3f\n", since_spawn_ms());
    std::fflush(stdout);
    g_idle_add(
        [](gpointer view) -> gboolean {
          after_first_state(WEBKIT_WEB_VIEW(view));
          return G_SOURCE_REMOVE;
        },
        view);
  }
  return TRUE;
}

// The page's stylesheet as the program serves it.
std::string stylesheet_path(const kiv::shell::AppContext& app) {
  for (const auto& entry : app.assets.entries) {
    if (entry.path.starts_with("/assets/") && entry.path.ends_with(".css"))
      return std::string(entry.path);
  }
  return "";
}

void show_loop(WebKitWebView* view, const kiv::shell::AppContext& app,
               const kiv::bench::BareLoop& loop) {
  const std::string html =
      R"(<!doctype html><html data-theme="dark"><head><link rel="stylesheet" href=")" +
      stylesheet_path(app) +
      R"("></head><body><div id="app"><div class="client-shell"><main class="main-content">)" +
      std::string(loop.body) + "</main></div></div></body></html>";
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
        if (event != WEBKIT_LOAD_FINISHED)
          return;
        const std::string body = std::string(kiv::bench::kRestHelpers) +
                                 "await document.fonts.ready;\n" + kiv::bench::kRestSettle;
        run_script(view, body, [](const char*) {
          std::printf("settled_ms %.3f\n", since_spawn_ms());
          std::fflush(stdout);
        });
      }),
      nullptr);
  webkit_web_view_load_html(view, html.c_str(), "kiv://localhost/");
}

}  // namespace

int main(int argc, char** argv) {
  spawned = kiv::bench::spawn_ns();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    call_times = call_times || arg == "--call-times";
    idle = idle || arg == "--idle";
    rhythm = rhythm || arg == "--rhythm";
    frames = frames || arg == "--frames";
    connected = connected || arg == "--page=connected";
    page_mode = page_mode || connected || arg == "--page=signed-out";
    if (arg.starts_with("--node="))
      node = arg.substr(7);
    if (arg.starts_with("--loop=")) {
      loop = kiv::bench::bare_loop(arg.substr(7));
      if (!loop)
        return std::fprintf(stderr, "no loop %s\n", arg.c_str() + 7), 1;
      page_mode = true;
    }
    if (arg.starts_with("--controller=") && !open_controller(arg.substr(13)))
      return std::fprintf(stderr, "no controller client\n"), 1;
  }
  if (controller)
    workers = g_thread_pool_new(read_totals, nullptr, -1, FALSE, nullptr);
  if (!gtk_init_check(&argc, &argv))
    return 1;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 920, 720);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "b", nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (!page_mode) {
    g_signal_connect(content, "script-message-with-reply-received::b", G_CALLBACK(on_message),
                     view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(
        view,
        "<!doctype html><script>const post = (t) => window.webkit.messageHandlers.b.postMessage(t);"
        "post('first'); requestAnimationFrame(() => requestAnimationFrame(() => post('painted')));"
        "</script>",
        "http://localhost/");
    gtk_main();
    return 0;
  }
  static auto app = kiv::shell::build_app_context(kiv::shell::embedded_app());
  if (!app)
    return std::fprintf(stderr, "%s\n", app.error().c_str()), 1;
  answer_state = std::string(R"({"ok":true,"value":)") +
                 (connected ? kiv::bench::connected_snapshot(node)
                            : std::string(kiv::bench::kSignedOutSnapshot)) +
                 "}";
  // The web context's settings the program also makes: they decide memory.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The program's assets under its own scheme, each answered as it answers it.
  kiv::shell::gtk::serve_page_scheme(context, *app);
  if (loop) {
    gtk_widget_show_all(window);
    show_loop(view, *app, *loop);
    gtk_main();
    return 0;
  }
  WebKitUserScript* script =
      webkit_user_script_new(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::b", G_CALLBACK(on_page_message),
                   view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "kiv://localhost/index.html");
  gtk_main();
  return 0;
}
