#pragma once

// The connection lifecycle: disconnect, and the node switch with restore.
#include "lifecycle/disconnect.h"
#include "lifecycle/node_switch.h"
