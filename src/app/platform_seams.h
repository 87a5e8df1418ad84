#pragma once

#include "shell/shell.h"

namespace kiv {

// Puts the system's own platform seams (process launcher, HTTPS transport,
// data protector, ICMP prober, name resolver, browser opener) into the
// handle's platform place: the one place where the program makes them. A
// seam already there (a test's) is kept.
void register_system_seams(const shell::AppHandle& app);

}  // namespace kiv
