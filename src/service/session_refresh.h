#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/http_transport.h"
#include "records/settings.h"
#include "service/service_error.h"

namespace kiv {

// The account figures, and the selected node's record unless the account is
// blocked, fresh from the service. Touches neither the state nor any file.
// Without a claimed account session: the login-expired text, no request.
ServiceResult<Session> refresh_session(
    platform::HttpTransport& transport, const Session& session, std::string_view selected_node_id,
    const std::map<std::string, KnownNodeConfig>& known_node_configs);

// `session`, fresh from a payload, moved onto the selected node's record
// (fetched with the session's token) unless no node is selected or the
// account is blocked; then `session` as it is.
ServiceResult<Session> with_selected_node_record(
    platform::HttpTransport& transport, Session session, std::string_view selected_node_id,
    const std::map<std::string, KnownNodeConfig>& known_node_configs);

}  // namespace kiv
