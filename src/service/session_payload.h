#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/account.h"
#include "records/node.h"
#include "records/settings.h"

namespace kiv {

namespace texts {
inline constexpr std::string_view kNoAccountSession = "账号会话缺失，旧连接已保留";
}  // namespace texts

// The session to store from a sign-in or profile answer. With a node
// selected and a previous session, the previous connection stays and the
// answer's is ignored; otherwise the answer's connection is checked against
// the answer bounds and `known`. Either takes `credential` as its tunnel
// password. The account session and migration fall back to the previous
// session's; an account session taken from the answer is checked against
// the answer bounds.
Result<Session> session_from_payload(const std::optional<Session>& previous,
                                     std::string_view credential, V2Payload payload,
                                     bool node_selected,
                                     const std::map<std::string, KnownNodeConfig>& known);

}  // namespace kiv
