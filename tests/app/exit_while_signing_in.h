// The program probe's --exit-while-signing-in run: signed out, every service
// request held, a sign-in from the page (which then waits in its request,
// holding the lifecycle gate) and the close button, whose exit then waits
// for the sign-in. What comes next is the test script's: a second start or
// a signal. Once the window is shown again the requests are let go, and the
// page tries a disconnect after the sign-in's answer: its answer shows
// whether the program still runs its lifecycle.
#pragma once

#include "app/program.h"

namespace kiv::probe {

void add_exit_while_signing_in(ProgramHooks& hooks);

}  // namespace kiv::probe
