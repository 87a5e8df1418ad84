#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace kiv::shell::gtk {
namespace {

using Fn = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Fn*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<Fn*>(data);
}

}  // namespace

void on_main_thread(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), destroy);
}

void later_on_main_thread(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), destroy);
}

}  // namespace kiv::shell::gtk
