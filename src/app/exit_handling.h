#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kStrictExitWarningEvent = "strict-exit-warning";
inline constexpr std::string_view kMainWindowLabel = "main";

// The route mode is "strict" and a core is recorded or a connection
// operation is half-way. A poisoned state lock counts as active.
bool strict_protection_active(const shell::AppHandle& app);

// Brings "main" forward and tells the page that a close or exit was refused.
void show_strict_exit_warning(const shell::AppHandle& app);

// Every window event: refuses a close while strict protection is active,
// starts a profile refresh on focus gain.
void handle_window_event(shell::AppHandle app, shell::Window& window, shell::WindowEvent& event);

// Every run event: an exit request goes ahead only after the connection was
// stopped, and while strict protection is active only once confirmed. The
// stop runs on a worker and decides the exit when it is done, so the main
// loop never waits for a lifecycle operation; requests that come meanwhile
// consume the approval and are decided with it. An exit that goes ahead
// leaves the lifecycle gate shut, so no operation starts after its stop; one
// cancelled leaves the gate as it was and brings the window back.
void handle_run_event(shell::AppHandle app, shell::RunEvent& event);

// The page command: lets the next exit request past the strict check and
// asks for that exit.
Status confirm_exit(const shell::AppHandle& app);

// In the running instance when the program is started again.
void on_second_instance(shell::AppHandle app, std::vector<std::string> argv, std::string cwd);

}  // namespace kiv
