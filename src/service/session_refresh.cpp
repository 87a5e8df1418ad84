/*
 * Brings a session up to date in two requests: the account profile first, then the selected node's
 * record. The first function merges the profile and hands the result to the second, which also
 * works alone on a session built elsewhere. The first failure ends the chain, so a caller gets
 * either the finished session or an error.
 */
#include "service/session_refresh.h"

#include "service/account_access.h"
#include "service/account_requests.h"
#include "service/node_directory.h"
#include "service/node_records.h"
#include "service/service_texts.h"
#include "service/session_payload.h"

namespace kiv {

ServiceResult<Session> refresh_session(
    platform::HttpTransport& transport, const Session& session, std::string_view selected_node_id,
    const std::map<std::string, KnownNodeConfig>& known_node_configs) {
  // The token below is read through account_session without another check, so this test has to
  // come first.
  if (!has_claimed_account_session(session))
    return service_fail(std::string(LOGIN_EXPIRED_TEXT));
  auto payload = fetch_profile(transport, session.account_session->token);
  if (!payload)
    return std::unexpected(std::move(payload.error()));
  const bool node_selected = !selected_node_id.empty();
  // The session's own tunnel password goes in as the credential, so a refresh keeps it.
  auto refreshed = session_from_payload(session, session.connection.auth, std::move(*payload),
                                        node_selected, known_node_configs);
  if (!refreshed)
    return service_fail(std::move(refreshed.error()));
  return with_selected_node_record(transport, std::move(*refreshed), selected_node_id,
                                   known_node_configs);
}

ServiceResult<Session> with_selected_node_record(
    platform::HttpTransport& transport, Session session, std::string_view selected_node_id,
    const std::map<std::string, KnownNodeConfig>& known_node_configs) {
  // The block is judged on the session passed in, which after a refresh carries the new account
  // figures.
  if (selected_node_id.empty() || account_block_message(session))
    return session;
  auto fetched = fetch_node_config(transport, session.account_session->token, selected_node_id);
  if (!fetched)
    return std::unexpected(std::move(fetched.error()));
  auto applied =
      apply_node_config(session, selected_node_id, fetched->connection, known_node_configs);
  if (!applied)
    return service_fail(std::move(applied.error()));
  return std::move(*applied);
}

}  // namespace kiv
