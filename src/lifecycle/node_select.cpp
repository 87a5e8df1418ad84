/*
 * Moves the account to the node the caller names. The selection copies the saved session and
 * settings under the state lock, fetches the node's connection record from the service, and builds
 * the next session and settings beside the copies. Both pairs then go to apply_connection_update,
 * which either saves and installs the new one or moves the running core. The copied pair is the
 * baseline for that step, so the lifecycle gate has to be held from the copy to the end.
 */
#include "lifecycle/node_select.h"

#include "common/text.h"
#include "lifecycle/connection_steps.h"
#include "lifecycle/node_switch.h"
#include "service/node_directory.h"
#include "service/node_records.h"
#include "service/node_texts.h"
#include "service/service_seams.h"
#include "service/service_texts.h"
#include "service/update_required.h"

namespace kiv {
namespace {

// The saved session and settings as the selection began.
struct Previous {
  Session session;
  Settings settings;
};

Result<Previous> copy_previous(const shell::AppHandle& app) {
  return with_app_state(app, [](const Runtime& runtime) -> Result<Previous> {
    // A running connection may not move while this version is refused; with
    // none, a selection starts nothing and is still taken.
    if (runtime.update_required && runtime.core)
      return fail(std::string(UPDATE_REQUIRED_TEXT));
    if (!runtime.login_session)
      return fail(std::string(texts::kSignInFirst));
    return Previous{runtime.login_session->clone(), runtime.settings.clone()};
  });
}

}  // namespace

Result<StateSnapshot> select_node_blocking(const shell::AppHandle& app, std::string_view node_id,
                                           LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return apply_node_selection(app, node_id); }, std::move(call));
}

Result<StateSnapshot> apply_node_selection(const shell::AppHandle& app, std::string_view node_id) {
  const std::string id(trim_whitespace(node_id));
  if (id.empty())
    return fail(std::string(texts::kChooseNode));
  auto previous = copy_previous(app);
  if (!previous)
    return fail(previous.error());
  const Session& session = previous->session;
  // Stays ahead of the fetch, which reads the token out of account_session.
  if (!has_claimed_account_session(session))
    return fail(std::string(LOGIN_EXPIRED_TEXT));

  auto fetched = fetch_node_config(*service_transport(app), session.account_session->token, id);
  if (!fetched)
    return fail(service_failure_text(app, fetched.error()));
  auto next =
      apply_node_config(session, id, fetched->connection, previous->settings.known_node_configs);
  if (!next)
    return fail(next.error());
  // The previous settings must stay as copied, because a failed switch starts the old node from
  // them; the new id and the remembered record go into a clone.
  Settings next_settings = previous->settings.clone();
  next_settings.selected_node_id = id;
  if (auto noted = remember_in_copy(app, next_settings, next->connection); !noted)
    return fail(noted.error());
  return apply_connection_update(app, session, previous->settings, *next, next_settings);
}

}  // namespace kiv
