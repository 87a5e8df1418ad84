#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "shell/shell.h"
#include "storage/state_access.h"

namespace kiv {

// Signs in with the account name, the password and the device credential,
// holding the lifecycle gate throughout. A refused or failed sign-in leaves
// the saved session as it was.
Result<StateSnapshot> login_account(const shell::AppHandle& app, std::string identity,
                                    std::string password, LifecycleCall call = {});

// Saves and installs a signed-in session: over an earlier session through
// the connection update, else as the first session.
Result<StateSnapshot> apply_login(const shell::AppHandle& app,
                                  const std::optional<Session>& previous,
                                  const Settings& previous_settings, const Session& next,
                                  const Settings& next_settings);

}  // namespace kiv
