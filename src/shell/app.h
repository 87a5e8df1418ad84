#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace kiv::shell {

using RunEventHandler = std::function<void(AppHandle, RunEvent&)>;

// Builds the application from `spec` with the single-instance guard and runs
// it. A second start hands its arguments to the running instance and ends
// the process with status 0 before anything else happens. Returns the
// process exit status: 0 after an approved exit, 101 when the build or the
// setup step fails (reported on standard error).
int run_application(const AppContext& context, AppSpec spec, RunEventHandler on_run,
                    std::vector<std::string> argv);

inline constexpr int kStartupFailureStatus = 101;

}  // namespace kiv::shell
