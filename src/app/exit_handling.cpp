#include "app/exit_handling.h"

#include <thread>

#include "lifecycle/disconnect.h"
#include "records/settings.h"
#include "service/profile_refresh.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

void show_and_focus_main(const shell::AppHandle& app) {
  if (auto window = app.window(kMainWindowLabel)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

void on_close_requested(const shell::AppHandle& app, shell::Window& window,
                        shell::CloseRequested& close) {
  // The window is hidden rather than destroyed either way, so an exit that
  // is refused or fails later can bring it back.
  close.prevent_close();
  if (strict_protection_active(app)) {
    show_strict_exit_warning(app);
    return;
  }
  (void)window.hide();
  app.request_exit(std::nullopt);
}

void start_focus_refresh(const shell::AppHandle& app) {
  // refresh_profile itself keeps refreshes from overlapping.
  std::thread([app] { refresh_profile(app); }).detach();
}

void bring_back_after_cancel(const shell::AppHandle& app) noexcept {
  try {
    show_and_focus_main(app);
    (void)app.emit(kRuntimeUpdatedEvent, "\"error\"");
  } catch (...) {
    // Nothing more to tell: it may run on a worker, or while unwinding.
  }
}

// The one owner of a deferred exit on this side, from the request to its
// decision. However the exit ends up cancelled here (the stop failed, the
// job that stops threw or never ran), the window hidden for it comes back
// and the page hears of it. A second start that took the window back first
// has decided already: nothing more is done then.
class ExitInProgress {
 public:
  ExitInProgress(shell::AppHandle app, shell::PendingExit pending)
      : app_(std::move(app)), pending_(std::move(pending)) {}
  ExitInProgress(const ExitInProgress&) = delete;
  ExitInProgress& operator=(const ExitInProgress&) = delete;
  ~ExitInProgress() { cancel(); }

  bool still_wanted() const { return pending_.undecided(); }
  bool go_ahead() { return pending_.go_ahead(); }
  void cancel() noexcept {
    if (pending_.cancel())
      bring_back_after_cancel(app_);
  }

 private:
  shell::AppHandle app_;
  shell::PendingExit pending_;
};

// Stops the connection under the gate; false when the exit must not go on.
// When it goes on, the gate is shut for good before it is released: an
// operation queued behind the stop would otherwise start a core and write
// its configuration in the time the process still takes to end. A second
// start that took the window back meanwhile leaves the connection as it is.
bool stop_before_exit(const shell::AppHandle& app, LifecycleTurn turn, ExitInProgress& exit) {
  auto held = std::move(turn).wait();
  if (!held)
    return false;
  if (!exit.still_wanted())
    return true;
  if (!stop_connection(app))
    return false;
  if (exit.go_ahead())
    (*held)->shut_for_exit = true;
  return true;
}

// The gate is waited for on a worker: a connect may hold it for half a
// minute, and the window must keep answering meanwhile. The place in the
// gate's line is taken here, on the main thread, so the stop comes after
// the page's calls made before the request and before those made after it.
// The cancel comes after the gate is released.
void stop_then_exit(const shell::AppHandle& app, LifecycleTurn turn,
                    shell::ExitRequested& request) {
  auto exit = std::make_shared<ExitInProgress>(app, request.defer_exit());
  try {
    auto place = std::make_shared<LifecycleTurn>(std::move(turn));
    app.spawn_blocking([app, place, exit] {
      if (!stop_before_exit(app, std::move(*place), *exit))
        exit->cancel();
    });
  } catch (...) {
    // No worker to stop on: dropped here undecided, the exit is cancelled.
  }
}

void on_exit_requested(const shell::AppHandle& app, shell::ExitRequested& exit) {
  // Every request consumes the approval, also one that joins a pending exit.
  auto approval = app.try_state<ExitApproval>();
  const bool approved = approval && approval->approved.exchange(false);
  if (!approved && strict_protection_active(app)) {
    exit.prevent_exit();
    show_strict_exit_warning(app);
    return;
  }
  // Decided with the exit whose stop is already under way.
  if (exit.joins_pending)
    return;
  if (auto turn = LifecycleTurn::draw(app))
    stop_then_exit(app, std::move(*turn), exit);
}

}  // namespace

bool strict_protection_active(const shell::AppHandle& app) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return false;
  StateLock::Guard runtime = state->lock();
  if (runtime.poisoned())
    return true;
  if (runtime->settings.mode != route_mode::kStrict)
    return false;
  // A recorded core counts even when its process has already ended.
  return runtime->core != nullptr || is_transitional_status(runtime->status);
}

void show_strict_exit_warning(const shell::AppHandle& app) {
  show_and_focus_main(app);
  (void)app.emit(kStrictExitWarningEvent, "null");
}

void handle_window_event(shell::AppHandle app, shell::Window& window, shell::WindowEvent& event) {
  if (auto* close = std::get_if<shell::CloseRequested>(&event)) {
    on_close_requested(app, window, *close);
  } else if (auto* focus = std::get_if<shell::FocusChanged>(&event); focus && focus->focused) {
    start_focus_refresh(app);
  }
}

void handle_run_event(shell::AppHandle app, shell::RunEvent& event) {
  if (auto* exit = std::get_if<shell::ExitRequested>(&event))
    on_exit_requested(app, *exit);
}

Status confirm_exit(const shell::AppHandle& app) {
  if (auto approval = app.try_state<ExitApproval>())
    approval->approved.store(true);
  // Raised on the main thread after this command has returned.
  app.request_exit(0);
  return {};
}

void on_second_instance(shell::AppHandle app, std::vector<std::string> /*argv*/,
                        std::string /*cwd*/) {
  show_and_focus_main(app);
}

}  // namespace kiv
