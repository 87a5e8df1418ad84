#pragma once

#include <functional>

namespace kiv::shell::gtk {

// Runs `fn` on the GTK main thread: at once when called from inside its
// loop, otherwise queued. Never waits for the main thread.
void on_main_thread(std::function<void()> fn);

// Always queued, also on the main thread: `fn` runs after the caller has
// returned to the loop.
void later_on_main_thread(std::function<void()> fn);

}  // namespace kiv::shell::gtk
