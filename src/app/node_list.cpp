#include "app/node_list.h"

#include <string>

#include "lifecycle/connection_steps.h"
#include "service/node_directory.h"
#include "service/node_records.h"
#include "service/service_seams.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

// The bearer token of a usable saved session.
Result<std::string> account_token(const shell::AppHandle& app) {
  return with_app_state(app, [](const Runtime& runtime) -> Result<std::string> {
    const auto& session = runtime.login_session;
    if (!session)
      return fail(std::string(texts::kSignInFirst));
    if (!has_claimed_account_session(*session))
      return fail(std::string(LOGIN_EXPIRED_TEXT));
    return session->account_session->token;
  });
}

}  // namespace

Result<std::vector<NodeEntry>> list_nodes_blocking(const shell::AppHandle& app) {
  auto token = account_token(app);
  if (!token) {
    return fail(token.error());
  }
  auto nodes = finish_list_nodes(app, fetch_node_directory(*service_transport(app), *token));
  if (nodes) {
    // Only what decides which remembered records go first; a poisoned
    // state lock leaves that as it was.
    (void)with_app_state(app, [&](Runtime& runtime) -> Status {
      note_listed_nodes(runtime.record_use, *nodes);
      return {};
    });
  }
  return nodes;
}

}  // namespace kiv
