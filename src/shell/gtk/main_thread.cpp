#include "shell/gtk/main_thread.h"

#include <glib.h>

#include "shell/gtk/callback_guard.h"

namespace kiv::shell::gtk {
namespace {

using Fn = std::function<void()>;

gboolean run_once(gpointer data) {
  end_program_on_exception("a main-thread task", [data] { (*static_cast<Fn*>(data))(); });
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<Fn*>(data);
}

}  // namespace

void later_on_main_thread(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), destroy);
}

void on_main_thread(std::function<void()> fn) {
  // Not g_main_context_invoke: while no loop runs (the setup step, after the
  // loop ended) it lets a worker acquire the context and run `fn` itself,
  // and WebKit must only ever be touched by the loop's thread.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  later_on_main_thread(std::move(fn));
}

}  // namespace kiv::shell::gtk
