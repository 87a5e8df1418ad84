/*
 * Merges a service answer with the session held before into the session to store. Connection,
 * account session and migration are settled in turn, and the first check that fails ends the merge
 * with a text instead of a session. The previous session is only read, so a failed merge leaves it
 * as it was.
 */
#include "service/session_payload.h"

#include "service/node_records.h"
#include "service/service_texts.h"

namespace kiv {

Result<Session> session_from_payload(const std::optional<Session>& previous,
                                     std::string_view credential, V2Payload payload,
                                     bool node_selected,
                                     const std::map<std::string, KnownNodeConfig>& known) {
  // The credential becomes the tunnel password in both branches below, so an empty one is refused
  // before either.
  if (credential.empty())
    return fail(std::string(texts::kAccountInvalidAnswer));
  Session session;
  if (node_selected && previous) {
    session.connection = previous->connection;
    // The tunnel password is the credential just presented: a sign-in over
    // an unclaimed session may have registered a new one.
    session.connection.auth = std::string(credential);
  } else {
    // `remote` refers into the payload, so both checks have to finish before the moves below empty
    // its strings.
    const RemoteConnection& remote = payload.connection;
    if (!check_answer_bounds(remote))
      return fail(std::string(texts::kAccountInvalidAnswer));
    if (auto valid = validate_node_config(known, remote.node_id, remote.config_version,
                                          remote.server, remote.tls.sni);
        !valid) {
      return fail(std::move(valid.error()));
    }
    session.connection = Connection{.server = std::move(payload.connection.server),
                                    .auth = std::string(credential),
                                    .tls = std::move(payload.connection.tls),
                                    .node_id = std::move(payload.connection.node_id),
                                    .config_version = payload.connection.config_version};
  }
  // The fallback covers only an absent account session. One that is present but out of bounds
  // fails the merge, even when the previous session has one.
  if (payload.session) {
    if (!check_answer_bounds(*payload.session))
      return fail(std::string(texts::kAccountInvalidAnswer));
    session.account_session = std::move(payload.session);
  } else if (previous && previous->account_session) {
    session.account_session = previous->account_session;
  } else {
    return fail(std::string(texts::kNoAccountSession));
  }
  if (payload.migration)
    session.migration = *payload.migration;
  else if (previous)
    session.migration = previous->migration;
  else
    session.migration = Migration{.claimed = false, .can_auto_claim = false};
  session.account = std::move(payload.account);
  session.subscription = std::move(payload.subscription);
  session.access = std::move(payload.access);
  return session;
}

}  // namespace kiv
