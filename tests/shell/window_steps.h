// Helpers of the real-window probes: checks printed one a line, page
// scripts run in order, and a screenshot of the web view.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"

namespace kiv::shell::probe {

using gtk::GtkShell;

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok)
    ++failures;
}

inline GtkShell& real_shell(AppHandle app) {
  return dynamic_cast<GtkShell&>(app.shell());
}

// Runs an async function body in the page and hands its result, as text,
// to `then`.
inline void in_page(AppHandle app, const std::string& body, std::function<void(std::string)> then) {
  auto* done = new std::function<void(std::string)>(std::move(then));
  webkit_web_view_call_async_javascript_function(
      real_shell(app).web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(
            static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        std::string text;
        if (value) {
          char* s = jsc_value_to_string(value);
          text = s;
          g_free(s);
          g_object_unref(value);
        } else {
          text = std::string("script error: ") + (error ? error->message : "?");
          if (error)
            g_error_free(error);
        }
        (*done)(text);
      },
      done);
}

struct Step {
  std::string name;
  std::string body;
  std::function<bool(const std::string&)> expect;
  std::function<void(AppHandle)> after;  // native action once the step passed
};

inline void run_steps(AppHandle app, std::shared_ptr<std::vector<Step>> steps, std::size_t i,
                      std::function<void()> finished) {
  if (i == steps->size())
    return finished();
  in_page(app, (*steps)[i].body, [=](std::string result) {
    const Step& step = (*steps)[i];
    check(step.expect(result), step.name + " -> " + result);
    if (step.after)
      step.after(app);
    run_steps(app, steps, i + 1, finished);
  });
}

inline auto equals(std::string expected) {
  return [expected](const std::string& got) { return got == expected; };
}
inline auto starts_with(std::string expected) {
  return [expected](const std::string& got) { return got.starts_with(expected); };
}

inline constexpr const char* kSleep =
    "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));\n";

// Page script that waits until `condition` holds or `ms` pass, then goes on
// either way: what the step returns then shows what was seen. By the clock,
// not by count (a hidden page's timers fire far less often), and generous,
// for a loaded machine.
inline std::string wait_for(const std::string& condition, int ms = 30000) {
  return "for (const end = performance.now() + " + std::to_string(ms) + "; !(" + condition +
         ") && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));\n";
}

// No animation that will end (an ever-turning ring aside) still runs: what
// a measure or a screenshot waits for.
inline constexpr const char* kStill =
    "!document.getAnimations().some((a) => a.playState === 'running' &&"
    " a.effect?.getTiming().iterations !== Infinity)";

// Runs `then` once `done()` holds or about `ms` have passed, looking from
// the main loop every 20 ms: what the native side records arrives on a path
// of its own, later than the page's answer.
inline void when(std::function<bool()> done, std::function<void()> then, int ms = 30000) {
  if (done() || ms <= 0)
    return then();
  g_timeout_add_once(
      20,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
        (*next)();
      },
      new std::function<void()>([=] { when(done, then, ms - 20); }));
}

inline void save_screenshot(AppHandle app, std::string path, std::function<void()> then) {
  struct Pending {
    std::string path;
    std::function<void()> then;
  };
  webkit_web_view_get_snapshot(
      real_shell(app).web_view("main"), WEBKIT_SNAPSHOT_REGION_VISIBLE,
      WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        check(surface && cairo_surface_write_to_png(surface, pending->path.c_str()) ==
                             CAIRO_STATUS_SUCCESS,
              "screenshot " + pending->path);
        if (surface)
          cairo_surface_destroy(surface);
        pending->then();
      },
      new Pending{std::move(path), std::move(then)});
}

// A probe's whole run: the shipped page in the real window, its commands
// answered by `spec`, the screenshot folder made first. The exit status is
// one more check; answers the process's exit code.
inline int run_probe(const char* program, const std::string& screenshots, AppSpec spec) {
  auto context = build_app_context(embedded_app());
  if (!context)
    return std::fprintf(stderr, "%s\n", context.error().c_str()), 1;
  g_mkdir_with_parents(screenshots.c_str(), 0700);
  const int status = run_application(*context, std::move(spec), nullptr, {program});
  check(status == 0, "exit status " + std::to_string(status));
  return failures == 0 ? 0 : 1;
}

}  // namespace kiv::shell::probe
