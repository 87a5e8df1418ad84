#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/http_transport.h"
#include "records/node.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "service/service_error.h"
#include "shell/shell.h"

namespace kiv {

inline constexpr std::string_view kAccountEventPayload = "account";
inline constexpr std::chrono::seconds kProfileRefreshInterval{60};

// A block found by the background refresh, with the session it was found
// for; acted on once the state lock is released.
struct PendingAccountBlock {
  std::string text;
  Session session;
};

// The account figures, and the selected node's record unless the account is
// blocked, fresh from the service. Touches neither the state nor any file.
// Without a claimed account session: the login-expired text, no request.
ServiceResult<Session> refresh_session(
    platform::HttpTransport& transport, const Session& session, std::string_view selected_node_id,
    const std::map<std::string, KnownNodeConfig>& known_node_configs);

// The page's account refresh; holds the lifecycle gate throughout.
Result<StateSnapshot> refresh_account(const shell::AppHandle& app);

// The background refresh: does nothing while another refresh runs, and drops
// its answer while a lifecycle operation runs. Never reports a failure.
void refresh_profile(const shell::AppHandle& app);

// Refreshes at once, then `kProfileRefreshInterval` after each refresh
// ended, for as long as `pause` (given the interval) answers true.
void run_profile_refresh_loop(const shell::AppHandle& app,
                              const std::function<bool(std::chrono::seconds)>& pause);
[[noreturn]] void profile_refresh_loop(shell::AppHandle app);

}  // namespace kiv
