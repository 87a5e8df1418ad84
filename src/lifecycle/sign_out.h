#pragma once

#include "common/result.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

// Signs out on this computer only: stops the connection, forgets the node
// selection, the remembered node records, the saved session and the device
// credential. The device id stays.
Result<StateSnapshot> logout(const shell::AppHandle& app, LifecycleCall call = {});

}  // namespace kiv
