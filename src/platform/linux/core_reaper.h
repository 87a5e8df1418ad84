#pragma once

#include <signal.h>
#include <sys/types.h>

// The process between the client and a core: the core's orphans come to it
// rather than to the client or init, so that when the core ends it can end
// every process the core left, whatever session or group they moved to.
// Runs in a child forked from the client, before any exec: async-signal-safe
// calls only, nothing allocated.
namespace kiv::platform::linux_layer {

// Ask the reaper to end the core and everything left (the client's stop,
// and the death signal when the client dies).
inline constexpr int kReaperStopSignal = SIGTERM;

// Readies this process to be the reaper of a core forked next: its own
// session, tied to `client`, adopting orphans, every signal held for
// reap_core. False when the client is already gone.
bool become_core_reaper(pid_t client);

// Waits for the core (ending its group on the stop signal), then ends every
// process left and exits with the core's code, a signal's as 128 + signal.
[[noreturn]] void reap_core(pid_t core);

}  // namespace kiv::platform::linux_layer
