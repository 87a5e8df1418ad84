/*
 * Builds a table of page commands and the small adapters behind its entries. An adapter reads its
 * arguments in a fixed order, stops at the first failure, and then runs an operation or refuses
 * with the not-built-yet text. The outcome of an operation becomes an answer through
 * snapshot_answer or null_answer, which pass a failure message on unchanged. The kind beside each
 * name tells the dispatcher whether the body runs on the main thread or on a worker.
 */
#include <array>
#include <optional>
#include <string>

#include "app/dispatch_table.h"
#include "app/exit_handling.h"
#include "app/mac_preferences.h"
#include "app/portal.h"
#include "records/state_snapshot.h"
#include "service/account_refresh.h"
#include "service/sign_in.h"
#include "service/sign_out.h"

namespace kiv {
namespace {

using shell::AppHandle;
constexpr auto kSync = CommandKind::synchronous;
constexpr auto kAsync = CommandKind::asynchronous;

CommandAnswer snapshot_answer(const Result<StateSnapshot>& snapshot) {
  if (!snapshot) {
    return fail(snapshot.error());
  }
  return snapshot->serialize();
}

// Success carries no data, but an answer has to be JSON, so it is the text null and not an empty
// string.
CommandAnswer null_answer(const Status& done) {
  if (!done) {
    return fail(done.error());
  }
  return std::string("null");
}

// A command whose body has not joined the program yet.
template <const std::string_view& Name>
CommandAnswer not_built_yet(const AppHandle& /*app*/, const CommandArgs& /*args*/) {
  return fail(not_built_yet_text(Name));
}

// These names are constants because not_built_yet takes its name as a reference template argument,
// which must refer to an object with static storage; a string literal in the table could not be
// passed that way.
constexpr std::string_view kConnect = "connect";
constexpr std::string_view kDisconnect = "disconnect";
constexpr std::string_view kGetState = "get_state";
constexpr std::string_view kListNodes = "list_nodes";
constexpr std::string_view kRefreshAccount = "refresh_account";
constexpr std::string_view kLogout = "logout";
constexpr std::string_view kDismissUpdate = "dismiss_update";
constexpr std::string_view kOpenUpdateDownload = "open_update_download";

// The argument is read before the refusal, so a call without nodeId gets the argument error and
// only a well-formed one gets the not-built-yet text.
CommandAnswer select_node(const AppHandle& /*app*/, const CommandArgs& args) {
  auto node_id = args.string("nodeId");
  if (!node_id) {
    return fail(node_id.error());
  }
  return fail(not_built_yet_text("select_node"));
}

CommandAnswer set_mode(const AppHandle& /*app*/, const CommandArgs& args) {
  auto mode = args.string("mode");
  if (!mode) {
    return fail(mode.error());
  }
  return fail(not_built_yet_text("set_mode"));
}

CommandAnswer set_macos_preference(const AppHandle& app, const CommandArgs& args) {
  auto name = args.mac_preference();
  if (!name) {
    return fail(name.error());
  }
  // Read after the name, so when both arguments are bad the page hears about the name.
  auto enabled = args.boolean("enabled");
  if (!enabled) {
    return fail(enabled.error());
  }
  return null_answer(set_macos_preference_blocking(app, *name, *enabled));
}

CommandAnswer login_account(const AppHandle& app, const CommandArgs& args) {
  auto identity = args.string("identity");
  if (!identity) {
    return fail(identity.error());
  }
  auto password = args.string("password");
  if (!password) {
    return fail(password.error());
  }
  // The kiv:: prefix is needed: unqualified, the name would find this adapter, which hides the
  // operation of the same name. The strings are moved because they are not used again here.
  return snapshot_answer(kiv::login_account(app, std::move(*identity), std::move(*password)));
}

CommandAnswer open_portal(const AppHandle& app, const CommandArgs& args) {
  auto register_form = args.optional_boolean("register");
  if (!register_form) {
    return fail(register_form.error());
  }
  return null_answer(kiv::open_portal(app, *register_form));
}

CommandAnswer confirm_exit(const AppHandle& app, const CommandArgs& /*args*/) {
  return null_answer(kiv::confirm_exit(app));
}

CommandAnswer get_macos_preferences(const AppHandle& /*app*/, const CommandArgs& /*args*/) {
  return mac_preferences_to_json(std::nullopt);
}

// The name is the lookup key, and the first match wins, so a second entry with the same name would
// never run.
constexpr std::array kCommands{
    PageCommand{kConnect, kAsync, not_built_yet<kConnect>},
    PageCommand{kDisconnect, kAsync, not_built_yet<kDisconnect>},
    PageCommand{"select_node", kAsync, select_node},
    PageCommand{"set_mode", kAsync, set_mode},
    PageCommand{kGetState, kAsync, not_built_yet<kGetState>},
    PageCommand{kListNodes, kAsync, not_built_yet<kListNodes>},
    PageCommand{"set_macos_preference", kAsync, set_macos_preference},
    PageCommand{"login_account", kSync, login_account},
    PageCommand{kRefreshAccount, kSync,
                [](const AppHandle& app, const CommandArgs&) {
                  return snapshot_answer(refresh_account(app));
                }},
    PageCommand{
        kLogout, kSync,
        [](const AppHandle& app, const CommandArgs&) { return snapshot_answer(logout(app)); }},
    PageCommand{kDismissUpdate, kSync, not_built_yet<kDismissUpdate>},
    PageCommand{kOpenUpdateDownload, kSync, not_built_yet<kOpenUpdateDownload>},
    PageCommand{"open_portal", kSync, open_portal},
    PageCommand{"confirm_exit", kSync, confirm_exit},
    PageCommand{"get_macos_preferences", kSync, get_macos_preferences},
};

}  // namespace

std::span<const PageCommand> page_commands() {
  return kCommands;
}

}  // namespace kiv
