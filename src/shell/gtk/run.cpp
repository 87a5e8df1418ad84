#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/directories.h"
#include "shell/app.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/instance_guard.h"

namespace kiv::shell {
namespace {

void report(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

// The web engine's own files stay out of the application data directory:
// it writes them with its own modes, and only our records belong there.
gtk::ShellPaths shell_paths(const std::string& identifier) {
  const std::filesystem::path data = g_get_user_data_dir();
  const std::filesystem::path state = g_get_user_state_dir();
  const std::filesystem::path cache = g_get_user_cache_dir();
  return {.data_dir = data / identifier,
          .webview_data = state / identifier / "webview",
          .webview_cache = cache / identifier / "webview"};
}

// Before the web view exists, which would otherwise create them with its
// own, wider modes.
Status create_private_folders(const gtk::ShellPaths& paths) {
  for (const auto* dir : {&paths.data_dir, &paths.webview_data, &paths.webview_cache}) {
    if (auto made = platform::create_private_directory(*dir); !made)
      return made;
  }
  return {};
}

}  // namespace

int run_application(const AppContext& context, AppSpec spec, RunEventHandler on_run,
                    std::vector<std::string> argv) {
  // The guard comes first: a second start must touch no window and none of
  // the program's files.
  auto dir = private_instance_dir(g_get_user_runtime_dir(), context.product.identifier);
  if (!dir) {
    report("error while building the application: " + dir.error());
    return kStartupFailureStatus;
  }
  const Handover handover{.argv = argv, .cwd = current_dir()};
  auto claim = claim_instance(*dir, handover);
  if (!claim) {
    report("error while building the application: " + claim.error());
    return kStartupFailureStatus;
  }
  if (!claim->guard) {
    if (!claim->handover_failure.empty())
      report(claim->handover_failure);
    return 0;
  }
  // Keyed on the data too, before anything there is read or written: a start
  // whose instance folder differs (no XDG_RUNTIME_DIR) still finds the holder,
  // and hands over to it there.
  auto paths = shell_paths(context.product.identifier);
  if (auto made = platform::create_private_directory(paths.data_dir); !made) {
    report("Failed to setup app: " + made.error());
    return kStartupFailureStatus;
  }
  auto held = claim->guard->hold_data_dir(paths.data_dir, handover);
  if (!held) {
    report("error while building the application: " + held.error());
    return kStartupFailureStatus;
  }
  if (!held->held) {
    if (!held->handover_failure.empty())
      report(held->handover_failure);
    return 0;
  }

  std::vector<char*> args;
  for (auto& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  int argc = static_cast<int>(argv.size());
  // The window's class (the application id on Wayland) names the desktop
  // entry, so the desktop shows the entry's name and icon for the window.
  g_set_prgname(context.product.identifier.c_str());
  char** argp = args.data();
  if (!gtk_init_check(&argc, &argp)) {
    report("error while building the application: cannot open the display");
    return kStartupFailureStatus;
  }

  if (auto made = create_private_folders(paths); !made) {
    report("Failed to setup app: " + made.error());
    return kStartupFailureStatus;
  }
  auto shell = std::make_shared<gtk::GtkShell>(context, std::move(spec), std::move(on_run),
                                               std::move(paths));
  shell->watch_second_starts(std::move(*claim->guard));
  shell->watch_exit_signals();
  if (auto created = shell->create_windows(); !created) {
    report("error while building the application: " + created.error());
    return kStartupFailureStatus;
  }
  if (shell->setup_step()) {
    if (auto done = shell->setup_step()(shell->handle()); !done) {
      report("Failed to setup app: " + done.error());
      return kStartupFailureStatus;
    }
  }
  shell->set_ready();
  gtk_main();
  return shell->exit_status();
}

}  // namespace kiv::shell
