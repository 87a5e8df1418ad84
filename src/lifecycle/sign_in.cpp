/*
 * Signs an account in and installs the session the service answers. The device credential and id
 * are chosen first and, if new, stored; then the request is sent, the answer becomes a session,
 * the selected node's record is added, and a blocked account is refused. apply_login finishes the
 * work, through the connection update when a session was already saved, or by a direct save and
 * install when there was none. The stored credential is removed only once the runtime is seen to
 * hold the new session, since a restored connection also counts as an answer without failure.
 */
#include "lifecycle/sign_in.h"

#include "lifecycle/connection_steps.h"
#include "lifecycle/node_switch.h"
#include "platform/computer_name.h"
#include "service/account_access.h"
#include "service/account_requests.h"
#include "service/client_identity.h"
#include "service/device_credential.h"
#include "service/node_records.h"
#include "service/saved_account.h"
#include "service/service_seams.h"
#include "service/session_payload.h"
#include "service/session_refresh.h"
#include "service/sign_in_request.h"
#include "service/update_required.h"
#include "storage/random_hex.h"
#include "storage/runtime_snapshot.h"
#include "storage/settings_file.h"

namespace kiv {
namespace {

// The pair sent to identify this device. The two belong together, so a credential must not be
// combined with an id from another attempt.
struct DeviceIdentity {
  std::string credential;
  std::string device_id;
};

// What a sign-in starts from, copied under the state lock.
struct SignInCopy {
  // Empty when no session is saved; apply_login then treats the sign-in as the first one.
  std::optional<Session> saved;
  Settings settings;
  std::filesystem::path data_dir;
};

// A claimed session signs in with its own tunnel password and touches no
// file. Otherwise the credential of an earlier unfinished sign-in is
// presented again, or a new one is made and stored before it is sent, so a
// retry presents the same pair. `settings` takes a new device id.
Result<DeviceIdentity> choose_device_identity(const platform::DataProtector& protector,
                                              const std::filesystem::path& data_dir,
                                              const std::optional<Session>& saved,
                                              Settings& settings) {
  if (saved && has_claimed_account_session(*saved))
    return DeviceIdentity{saved->connection.auth, settings.device_id};
  // The credential file holds no device id. The one in settings matches it because the id is saved
  // before the credential is written.
  if (auto stored = read_device_auth(protector, data_dir))
    return DeviceIdentity{std::move(*stored), settings.device_id};
  auto device_id = random_hex(16);
  if (!device_id)
    return fail(std::move(device_id.error()));
  auto credential = make_device_credential();
  if (!credential)
    return fail(std::move(credential.error()));
  settings.device_id = *device_id;
  // Settings go first. If the credential write then fails, the next attempt finds no credential
  // and makes a fresh pair; in the reverse order, a failed settings save would leave a new
  // credential beside the old id.
  if (auto saved_settings = save_settings(data_dir, settings); !saved_settings)
    return fail(std::move(saved_settings.error()));
  if (auto written = write_device_auth(protector, data_dir, *credential); !written)
    return fail(std::move(written.error()));
  return DeviceIdentity{std::move(*credential), std::move(*device_id)};
}

// Answers false when the state cannot be read as well, which makes the caller keep the credential
// file.
bool holds_session(const shell::AppHandle& app, const Session& session) {
  auto held = with_app_state(app, [&](const Runtime& runtime) -> Result<bool> {
    return runtime.login_session && Session::eq(*runtime.login_session, session);
  });
  return held && *held;
}

Result<StateSnapshot> sign_in_under_gate(const shell::AppHandle& app, std::string identity,
                                         std::string password) {
  auto copied = with_app_state(app, [](const Runtime& runtime) -> Result<SignInCopy> {
    return SignInCopy{runtime.login_session, runtime.settings, runtime.data_dir};
  });
  if (!copied)
    return fail(std::move(copied.error()));
  // These names refer into the copy, so a device id chosen below shows up in the settings used for
  // the rest of the sign-in.
  auto& [saved, settings, data_dir] = *copied;

  const bool claimed = saved && has_claimed_account_session(*saved);
  auto protector = data_protector(app);
  auto device = choose_device_identity(*protector, data_dir, saved, settings);
  if (!device)
    return fail(std::move(device.error()));
  // A new device id may already be on disk. Memory takes it before the request goes out, so that
  // even a refused sign-in leaves both with the same id. With a reused credential this writes back
  // the values that were copied.
  if (!claimed) {
    auto runtime = lock_app_state(app);
    if (!runtime)
      return fail(std::move(runtime.error()));
    (*runtime)->settings = settings;
  }

  auto transport = service_transport(app);
  auto client = build_service_client(*transport);
  if (!client)
    return fail(*client.error().message_text());
  LoginRequest request{.client_version = std::string(CLIENT_VERSION),
                       .device_auth = device->credential,
                       .device_id = device->device_id,
                       .device_name = device_name_from(platform::computer_name()),
                       .identity = normalize_identity(identity),
                       .password = std::move(password),
                       .platform = std::string(CLIENT_PLATFORM)};
  auto answer = send_account_request(**client, sign_in_request(request.serialize()));
  if (!answer)
    return fail(service_failure_text(app, answer.error()));

  // Refers into settings, which therefore stays unchanged from here on; later edits go into
  // next_settings.
  const std::string& selected = settings.selected_node_id;
  auto from_payload = session_from_payload(saved, device->credential, std::move(*answer),
                                           !selected.empty(), settings.known_node_configs);
  if (!from_payload)
    return fail(std::move(from_payload.error()));
  auto next = with_selected_node_record(*transport, std::move(*from_payload), selected,
                                        settings.known_node_configs);
  if (!next)
    return fail(service_failure_text(app, next.error()));
  // Unlike a refresh, a blocked account ends here with nothing installed: an earlier session and
  // its running core stay, and the credential file is kept for the next attempt.
  if (auto block = account_block_message(*next))
    return fail(std::move(*block));

  // The unedited settings remain the previous side of the update, which a failed switch restores.
  Settings next_settings = settings;
  if (auto noted = remember_in_copy(app, next_settings, next->connection); !noted)
    return fail(std::move(noted.error()));
  auto installed = apply_login(app, saved, settings, *next, next_settings);
  if (!installed)
    return installed;
  // Signed in: the credential now lives in the saved session. A switch that
  // brought the previous node back installed nothing, so the next attempt
  // presents the same credential again.
  if (holds_session(app, *next))
    remove_device_auth(data_dir);
  return installed;
}

}  // namespace

Result<StateSnapshot> login_account(const shell::AppHandle& app, std::string identity,
                                    std::string password, LifecycleCall call) {
  return under_lifecycle_gate(
      app, [&] { return sign_in_under_gate(app, std::move(identity), std::move(password)); },
      std::move(call));
}

// Neither path takes the lifecycle gate, so the caller must already hold it. With a previous
// session this can stop and replace the running core; without one it only saves and installs, and
// no core is started.
Result<StateSnapshot> apply_login(const shell::AppHandle& app,
                                  const std::optional<Session>& previous,
                                  const Settings& previous_settings, const Session& next,
                                  const Settings& next_settings) {
  if (previous)
    return apply_connection_update(app, *previous, previous_settings, next, next_settings);

  auto data_dir = with_app_state(app, [](const Runtime& runtime) -> Result<std::filesystem::path> {
    return runtime.data_dir;
  });
  if (!data_dir)
    return fail(std::move(data_dir.error()));
  // The empty previous session states that this save replaces none.
  if (auto saved =
          persist_account_state(*data_protector(app), *data_dir, std::nullopt, next, next_settings);
      !saved) {
    return fail(std::move(saved.error()));
  }
  return with_app_state(app, [&](Runtime& runtime) -> Result<StateSnapshot> {
    // The lock was released during the save, so a session that has appeared since is left in place
    // and the retry text is answered.
    if (runtime.login_session)
      return fail(std::string(kAccountChangedRetryText));
    runtime.login_session = next;
    runtime.settings = next_settings;
    runtime.migration_error.clear();
    return state_snapshot(runtime);
  });
}

}  // namespace kiv
