#include "app/runtime_load.h"

#include <chrono>
#include <string>

#include "app/start_tips.h"
#include "common/text.h"
#include "common/utf8.h"
#include "platform/data_file.h"
#include "platform/directories.h"
#include "records/update_notice.h"
#include "service/client_identity.h"
#include "service/download_url.h"
#include "service/node_records.h"
#include "service/release_check.h"
#include "service/saved_account.h"
#include "service/update_required.h"
#include "service/version.h"
#include "storage/private_file.h"
#include "storage/random_hex.h"
#include "storage/settings_file.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Nothing when the file cannot be read; what stands there is left as it is.
std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = platform::read_data_file(path, platform::Links::follow);
  if (!bytes)
    return std::nullopt;
  return std::move(*bytes);
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// Unusable settings are replaced by defaults, but never through a link: what
// it leads to is the user's own copy, kept elsewhere on purpose.
Result<std::optional<Settings>> read_stored_settings(const fs::path& data_dir) {
  const fs::path path = data_dir / kSettingsFileName;
  auto bytes = platform::read_data_file(path, platform::Links::follow);
  std::string cause;
  if (bytes) {
    auto settings = Settings::deserialize(*bytes);
    if (settings)
      return std::optional<Settings>(std::move(*settings));
    cause = settings.error();
  } else {
    cause = std::move(bytes.error().text);
  }
  if (is_link(path))
    return fail(std::string(kLinkedSettingsUnusableText) + cause);
  return std::optional<Settings>();
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string_view choose_tip(Settings& settings, std::int64_t unix_seconds) {
  if (!settings.tip_seen) {
    settings.tip_seen = true;
    return FIRST_RUN_TIP;
  }
  return TIPS[unix_seconds < 0 ? 0 : static_cast<std::size_t>(unix_seconds % TIPS.size())];
}

// The stored notice, when every test of an update-required start passes.
std::optional<UpdateNotice> usable_stored_notice(const fs::path& data_dir) {
  auto bytes = read_file(data_dir / kMandatoryUpdateFileName);
  if (!bytes || bytes->size() > kMaxStoredNoticeBytes)
    return std::nullopt;
  auto stored = StoredUpdateNotice::deserialize(*bytes);
  if (!stored || stored->client_version != CLIENT_VERSION || !stored->notice.mandatory)
    return std::nullopt;
  const auto offered = parse_version(stored->notice.version);
  const auto running = parse_version(CLIENT_VERSION);
  if (!offered || !running || !(*running < *offered))
    return std::nullopt;
  if (!is_acceptable_release_notes(stored->notice.notes) ||
      !checked_download_url(stored->notice.url))
    return std::nullopt;
  return std::move(stored->notice);
}

// Whether the previous run left the update-required state for this version.
bool update_still_required(const fs::path& data_dir) {
  const fs::path mark = data_dir / kUpdateRequiredMarkerFileName;
  auto bytes = read_file(mark);
  if (!bytes || !utf8::is_valid(*bytes))
    return false;
  if (trim_whitespace(*bytes) != CLIENT_VERSION) {
    remove_quietly(mark);
    return false;
  }
  return true;
}

void restore_update_state(Runtime& runtime) {
  if (!update_still_required(runtime.data_dir)) {
    remove_quietly(runtime.data_dir / kMandatoryUpdateFileName);
    return;
  }
  runtime.update_required = true;
  runtime.error = UPDATE_REQUIRED_TEXT;
  runtime.update_notice = usable_stored_notice(runtime.data_dir);
  if (!runtime.update_notice) {
    remove_quietly(runtime.data_dir / kMandatoryUpdateFileName);
    runtime.update_notice = unsupported_version_notice();
  }
}

}  // namespace

std::int64_t unix_time_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<Runtime> load_runtime(const fs::path& data_dir) {
  const auto protector = platform::make_user_data_protector();
  return load_runtime(data_dir, {.protector = *protector});
}

Result<Runtime> load_runtime(const fs::path& data_dir, const RuntimeLoadSeams& seams) {
  // Before anything in them is read or removed: what another user could put
  // there is not ours to use.
  if (auto made = platform::create_private_directory(data_dir); !made)
    return fail(std::move(made.error()));
  const fs::path runtime_dir = data_dir / "runtime";
  if (auto own = platform::refuse_shared_directory(runtime_dir); !own)
    return fail(std::move(own.error()));
  // Not through a link: what it points to is not ours to change.
  std::error_code ec;
  const bool has_runtime_dir = fs::is_directory(fs::symlink_status(runtime_dir, ec));
  // Left by a write that was cut off; nothing else can be writing here yet.
  remove_stale_private_temporaries(data_dir);
  if (has_runtime_dir)
    remove_stale_private_temporaries(runtime_dir);

  auto stored = read_stored_settings(data_dir);
  if (!stored)
    return fail(std::move(stored.error()));
  // Drawn on every start, also when the stored settings keep their id.
  auto device_id = random_hex(16, seams.random);
  if (!device_id)
    return fail(std::move(device_id.error()));

  Runtime runtime;
  runtime.data_dir = data_dir;
  runtime.settings = *stored ? std::move(**stored) : Settings::defaults(std::move(*device_id));
  runtime.tip = choose_tip(runtime.settings, seams.unix_seconds());

  auto session = load_session(seams.protector, data_dir);
  if (!session) {
    runtime.session_load_error = std::move(session.error());
  } else if (*session) {
    remember_node_config(runtime.settings, runtime.record_use, (*session)->connection);
    runtime.login_session = std::move(*session);
  }
  // Before the first save: an earlier version kept records without a bound.
  keep_node_records_within_bound(runtime.settings, runtime.record_use);

  if (auto saved = save_settings(data_dir, runtime.settings); !saved)
    return fail(std::move(saved.error()));

  if (has_runtime_dir)
    remove_quietly(runtime_dir / "config.json");

  restore_update_state(runtime);
  return runtime;
}

}  // namespace kiv
