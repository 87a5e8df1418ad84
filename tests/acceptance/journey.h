#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "acceptance/stand_ins.h"
#include "shell/shell.h"

namespace kiv::acceptance {

struct JourneyOptions {
  // "first": a fresh data directory, from the sign-in screen to the exit;
  // "again": the same directory afterwards, which must start signed in;
  // "killed": a fresh one, signed in, the core killed while connected in
  // each mode; "soak": "first", left connected for `stay` before the modes.
  std::string which;
  std::filesystem::path screenshots;
  // "again": the node the stage must show as chosen (none: not checked).
  std::string node;
  std::chrono::seconds stay{0};
};

// Prints one line per check; the first failed check leaves a screenshot
// and the page's text, and ends the process with status 1. Runs on a
// thread of its own.
void run_journey(shell::AppHandle app, StandIns& stand_ins, const JourneyOptions& options);

}  // namespace kiv::acceptance
