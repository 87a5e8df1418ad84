#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

#include "shell/gtk/callback_guard.h"

namespace kiv::shell::gtk {
namespace {

using Fn = std::function<void()>;

// Work waiting for the loop's thread. One loop source runs all of it, so a
// burst of answers from the workers costs the loop one wake-up, not one
// source each. Like the default main context it feeds, it lives as long as
// the process: work still queued at exit is never run nor destroyed.
struct Queue {
  std::mutex mutex;
  std::deque<Fn> tasks;
  bool scheduled = false;
};

Queue& queue() {
  static Queue& q = *new Queue;
  return q;
}

gboolean run_queued(gpointer) {
  std::deque<Fn> batch;
  {
    std::lock_guard lock(queue().mutex);
    batch.swap(queue().tasks);
    queue().scheduled = false;
  }
  // Work queued by these tasks goes to the next turn of the loop.
  for (Fn& fn : batch)
    end_program_on_exception("a main-thread task", fn);
  return G_SOURCE_REMOVE;
}

}  // namespace

void later_on_main_thread(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(queue().mutex);
    queue().tasks.push_back(std::move(fn));
    schedule = !std::exchange(queue().scheduled, true);
  }
  if (schedule)
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, nullptr, nullptr);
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
