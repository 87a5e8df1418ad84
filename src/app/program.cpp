/*
 * Assembles the application's callbacks, builds its configuration on a separate thread and hands
 * both to the shell, whose status becomes the exit status. The setup callback runs later, from
 * inside the shell, so a configuration failure returns before any seam is registered or state
 * loaded.
 */
#include "app/program.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/dispatch.h"
#include "app/exit_handling.h"
#include "app/platform_seams.h"
#include "app/setup.h"
#include "app/sized_thread.h"
#include "platform/xdg_environment.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/embedded.h"

namespace kiv {
namespace {

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The configuration is built on a thread of its own with a stack of 8 MiB.
Result<shell::AppContext> build_context() {
  // Written by the other thread without a lock: run_on_sized_thread joins that thread before it
  // returns success.
  std::optional<Result<shell::AppContext>> built;
  auto ran = run_on_sized_thread("kiv-app-config", kConfigThreadStack, [&] {
    // An exception leaving the thread's function would terminate the process, so both handlers
    // turn it into an error value.
    try {
      built = shell::build_app_context(shell::embedded_app());
    } catch (const std::exception& e) {
      built = fail(std::string(e.what()));
    } catch (...) {
      built = fail(std::string("unknown fault"));
    }
  });
  if (!ran)
    return fail(std::move(ran.error()));
  if (!*built)
    return fail("the generated application configuration failed during its creation: " +
                built->error());
  return std::move(**built);
}

}  // namespace

int run(std::vector<std::string> argv, ProgramHooks hooks) {
  // Before the configuration thread, the toolkit or anything else reads it.
  platform::ignore_relative_xdg_paths();
  shell::AppSpec spec{
      .on_second_instance = on_second_instance,
      .setup =
          [add_seams = std::move(hooks.add_seams)](shell::AppHandle app) {
            // The hook goes first because register_system_seams does not replace a seam that is
            // already present.
            if (add_seams)
              add_seams(app);
            // Must precede setup_app, which asks the handle for its data protector.
            register_system_seams(app);
            return setup_app(app);
          },
      .on_window_event = handle_window_event,
      .on_command = dispatch_command,
  };
  if (hooks.watch_call) {
    spec.on_command = [watch = std::move(hooks.watch_call)](shell::AppHandle app,
                                                            shell::PageCall call) {
      // The handle is copied here and moved only in the next statement, since both calls need it.
      auto watched = watch(app, std::move(call));
      dispatch_command(std::move(app), std::move(watched));
    };
  }
  auto context = build_context();
  if (!context) {
    report(context.error());
    return shell::kStartupFailureStatus;
  }
  return shell::run_application(*context, std::move(spec), handle_run_event, std::move(argv));
}

void start_program(std::vector<std::string> argv) {
  const int status = run(std::move(argv));
  // The background threads are still running: no static destructor may
  // run under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kiv
