// The floor: a bare WebKitGTK window whose inline page posts one message on
// load, one once its empty document has been painted, and then 1,000 at
// once, each answered inline; nothing else. With "--call-times" it prints
// each call's median and 99th-percentile time instead of the whole burst's;
// with "--idle" it runs no burst and stays open until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bench/bench_clock.h"

namespace {

std::int64_t spawned = 0;
bool first = true;
bool call_times = false;
bool idle = false;

void run_burst(WebKitWebView* view) {
  const std::string body =
      std::string("const send = (i) => window.webkit.messageHandlers.b.postMessage(String(i));") +
      (call_times ? kiv::bench::kCallTimesScript : kiv::bench::kBurstScript);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        char* text = value ? jsc_value_to_string(value) : g_strdup("nan");
        if (call_times) {
          double p50 = 0, p99 = 0;
          std::sscanf(text, "%lf %lf", &p50, &p99);
          std::printf("call_p50_ms %.3f\ncall_p99_ms %.3f\n", p50, p99);
        } else {
          std::printf("burst_ms %s\n", text);
        }
        std::fflush(stdout);
        g_free(text);
        if (value)
          g_object_unref(value);
        gtk_main_quit();
      },
      nullptr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer view) {
  char* text = jsc_value_to_string(value);
  const bool painted = std::string(text) == "painted";
  if (first) {
    first = false;
    std::printf("first_command_ms %.3f\n", (kiv::bench::monotonic_ns() - spawned) / 1e6);
    std::fflush(stdout);
  } else if (painted && !idle) {
    std::printf("paint_ms %.3f\n", (kiv::bench::monotonic_ns() - spawned) / 1e6);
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

}  // namespace

int main(int argc, char** argv) {
  spawned = kiv::bench::spawn_ns();
  call_times = argc > 1 && std::string(argv[1]) == "--call-times";
  idle = argc > 1 && std::string(argv[1]) == "--idle";
  if (!gtk_init_check(&argc, &argv))
    return 1;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 920, 720);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_signal_connect(content, "script-message-with-reply-received::b", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "b", nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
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
