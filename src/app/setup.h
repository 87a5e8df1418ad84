#pragma once

#include <functional>
#include <thread>

#include "common/result.h"
#include "shell/shell.h"

namespace kiv {

// The bodies of the three background threads. None returns.
struct BackgroundBodies {
  std::function<void(shell::AppHandle)> profile_refresh;
  std::function<void(shell::AppHandle)> update_check;
  std::function<void(shell::AppHandle)> rtt_monitor;
  // Starts one of them: a detached thread, never joined and never told to
  // stop, so it ends with the process.
  std::function<void(std::function<void()>)> start = [](std::function<void()> body) {
    std::thread(std::move(body)).detach();
  };
};

// The program's own: profile refresh loop, update checker, round-trip monitor.
BackgroundBodies program_background_bodies();

// The setup step, on the main thread once window "main" exists and before
// any page call is served: loads the state from the application data
// directory, registers the four shared objects (the state behind its lock,
// LifecycleGate, ProfileRefreshGate, ExitApproval) and starts the three
// background threads, detached. A failure registers and starts nothing.
Status setup_app(const shell::AppHandle& app);
Status setup_app(const shell::AppHandle& app, const BackgroundBodies& bodies);

}  // namespace kiv
