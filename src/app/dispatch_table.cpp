/*
 * Holds the table that maps page command names to the adapters that run them. An adapter checks
 * its arguments first, then calls the operation in kiv and turns the result into answer JSON or a
 * rejection message. Adapters of lifecycle commands also move the LifecycleCall into the
 * operation, which carries the place in the gate's line and the means to answer early. The kind in
 * each entry decides on which thread the adapter runs and whether a place in line was drawn before
 * it started.
 */
#include "app/dispatch_table.h"

#include <array>
#include <optional>
#include <string>

#include "app/exit_handling.h"
#include "app/node_list.h"
#include "app/portal.h"
#include "lifecycle/connect.h"
#include "lifecycle/disconnect.h"
#include "lifecycle/get_state.h"
#include "lifecycle/mode_switch.h"
#include "lifecycle/node_select.h"
#include "lifecycle/refresh_account.h"
#include "lifecycle/sign_in.h"
#include "lifecycle/sign_out.h"
#include "lifecycle/update_commands.h"
#include "records/node.h"
#include "records/state_snapshot.h"

namespace kiv {
namespace {

using shell::AppHandle;
constexpr auto kSync = CommandKind::synchronous;
constexpr auto kAsync = CommandKind::asynchronous;
constexpr auto kLifecycle = CommandKind::lifecycle;
constexpr std::string_view kMacOnlyText = "This setting is available on macOS only.";

CommandAnswer null_answer(const Status& done) {
  if (!done) {
    return fail(done.error());
  }
  return std::string("null");
}

CommandAnswer node_list_answer(const Result<std::vector<NodeEntry>>& nodes) {
  if (!nodes) {
    return fail(nodes.error());
  }
  return node_list_to_json(*nodes);
}

// The call is moved on whole, turn and hand_over together. If the operation has already answered
// through hand_over, run_and_answer drops the value returned here.
CommandAnswer connect(const AppHandle& app, const CommandArgs& /*args*/, LifecycleCall& call) {
  return snapshot_answer(connect_blocking(app, std::move(call)));
}

CommandAnswer disconnect(const AppHandle& app, const CommandArgs& /*args*/, LifecycleCall& call) {
  return snapshot_answer(disconnect_blocking(app, std::move(call)));
}

// The place in line was drawn at dispatch, before the arguments are looked at. On an argument
// error the call is not moved on, and its turn is destroyed when run_and_answer returns.
CommandAnswer select_node(const AppHandle& app, const CommandArgs& args, LifecycleCall& call) {
  auto node_id = args.string("nodeId");
  if (!node_id) {
    return fail(node_id.error());
  }
  return snapshot_answer(select_node_blocking(app, *node_id, std::move(call)));
}

CommandAnswer set_mode(const AppHandle& app, const CommandArgs& args, LifecycleCall& call) {
  auto mode = args.string("mode");
  if (!mode) {
    return fail(mode.error());
  }
  return snapshot_answer(set_mode_blocking(app, *mode, std::move(call)));
}

// Not a lifecycle command, so no turn was drawn and the call is left untouched: the read does not
// take a place in the gate's line.
CommandAnswer get_state(const AppHandle& app, const CommandArgs& /*args*/,
                        LifecycleCall& /*call*/) {
  return snapshot_answer(get_state_blocking(app));
}

CommandAnswer list_nodes(const AppHandle& app, const CommandArgs& /*args*/,
                         LifecycleCall& /*call*/) {
  return node_list_answer(list_nodes_blocking(app));
}

// Both preferences exist only on macOS: well-formed arguments are refused
// with kMacOnlyText.
CommandAnswer set_macos_preference(const AppHandle& /*app*/, const CommandArgs& args,
                                   LifecycleCall& /*call*/) {
  // Both arguments are read only to validate them, the name first; a call with a bad name is
  // rejected for that and not with the macOS-only text.
  if (auto name = args.mac_preference(); !name) {
    return fail(name.error());
  }
  if (auto enabled = args.boolean("enabled"); !enabled) {
    return fail(enabled.error());
  }
  return fail(std::string(kMacOnlyText));
}

CommandAnswer login_account(const AppHandle& app, const CommandArgs& args, LifecycleCall& call) {
  auto identity = args.string("identity");
  if (!identity) {
    return fail(identity.error());
  }
  auto password = args.string("password");
  if (!password) {
    return fail(password.error());
  }
  // kiv:: picks the operation over this adapter, which would otherwise hide it. Identity and
  // password are moved, so no second copy of the password is made at this call.
  return snapshot_answer(
      kiv::login_account(app, std::move(*identity), std::move(*password), std::move(call)));
}

CommandAnswer refresh_account(const AppHandle& app, const CommandArgs& /*args*/,
                              LifecycleCall& call) {
  return snapshot_answer(kiv::refresh_account(app, std::move(call)));
}

CommandAnswer logout(const AppHandle& app, const CommandArgs& /*args*/, LifecycleCall& call) {
  return snapshot_answer(kiv::logout(app, std::move(call)));
}

// A call with no register key, or with null, opens the portal with false; a string such as "true"
// is rejected.
CommandAnswer open_portal(const AppHandle& app, const CommandArgs& args, LifecycleCall& /*call*/) {
  auto register_form = args.optional_boolean("register");
  if (!register_form) {
    return fail(register_form.error());
  }
  return null_answer(kiv::open_portal(app, *register_form));
}

// The operation records the approval before it asks for the exit, and the exit request is handled
// only after this command has returned.
CommandAnswer confirm_exit(const AppHandle& app, const CommandArgs& /*args*/,
                           LifecycleCall& /*call*/) {
  return null_answer(kiv::confirm_exit(app));
}

CommandAnswer dismiss_update(const AppHandle& app, const CommandArgs& /*args*/,
                             LifecycleCall& /*call*/) {
  return snapshot_answer(kiv::dismiss_update(app));
}

CommandAnswer open_update_download(const AppHandle& app, const CommandArgs& /*args*/,
                                   LifecycleCall& /*call*/) {
  return null_answer(kiv::open_update_download(app));
}

// Passes no preferences at all, so the answer depends neither on the arguments nor on the
// program's state.
CommandAnswer get_macos_preferences(const AppHandle& /*app*/, const CommandArgs& /*args*/,
                                    LifecycleCall& /*call*/) {
  return mac_preferences_to_json(std::nullopt);
}

// An adapter that hands its call on must be listed as kLifecycle: for the other kinds the turn is
// empty, and the operation would start without a place in line. Names must be unique, since the
// lookup stops at the first match.
constexpr std::array kCommands{
    PageCommand{"connect", kLifecycle, connect},
    PageCommand{"disconnect", kLifecycle, disconnect},
    PageCommand{"select_node", kLifecycle, select_node},
    PageCommand{"set_mode", kLifecycle, set_mode},
    PageCommand{"get_state", kAsync, get_state},
    PageCommand{"list_nodes", kAsync, list_nodes},
    PageCommand{"set_macos_preference", kAsync, set_macos_preference},
    // These three wait on the service or on the lifecycle gate: on the main
    // thread the window would neither paint nor take its close meanwhile.
    PageCommand{"login_account", kLifecycle, login_account},
    PageCommand{"refresh_account", kLifecycle, refresh_account},
    PageCommand{"logout", kLifecycle, logout},
    PageCommand{"dismiss_update", kSync, dismiss_update},
    PageCommand{"open_update_download", kSync, open_update_download},
    PageCommand{"open_portal", kSync, open_portal},
    PageCommand{"confirm_exit", kSync, confirm_exit},
    PageCommand{"get_macos_preferences", kSync, get_macos_preferences},
};

}  // namespace

// Also used by the early hand-over in run_and_answer, so the page gets the same format whether the
// answer comes from under the gate or from the command's return.
CommandAnswer snapshot_answer(const Result<StateSnapshot>& snapshot) {
  if (!snapshot) {
    return fail(snapshot.error());
  }
  return snapshot->serialize();
}

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const PageCommand> page_commands() {
  return kCommands;
}

}  // namespace kiv
