// The program probe's --exit-while-connecting run: a signed-in session, every
// service request held until released, and from the page a connect (which
// then waits in its first request, holding the lifecycle gate), then a
// SIGTERM. While that exit waits for the connect, the window must answer:
// get_state and a repaint from the page, a confirmed exit and the close
// button. Then the requests are let go; the exit goes ahead by itself.
#pragma once

#include "app/program.h"

namespace kiv::probe {

void add_exit_while_connecting(ProgramHooks& hooks);

}  // namespace kiv::probe
