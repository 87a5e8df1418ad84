/*
 * Looks for a new release in an endless loop and puts the outcome into the shared runtime state. A
 * timestamp file decides whether a cycle goes on; then the manifest is fetched, parsed, judged and
 * applied, and a step that fails ends the cycle quietly. The state lock is taken once to copy the
 * data directory and once to install the result, but is not held during the request or the event.
 */
#include "service/update_check.h"

#include <charconv>
#include <thread>

#include "common/text.h"
#include "common/utf8.h"
#include "platform/data_file.h"
#include "records/json/write.h"
#include "records/release_manifest.h"
#include "service/build_settings.h"
#include "service/release_check.h"
#include "service/service_seams.h"
#include "service/update_files.h"
#include "service/update_required.h"
#include "storage/private_file.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {
namespace {

// Accepts only a complete decimal number: " +86400 " gives 86400, while "+", "-1", "12x" and a
// value beyond 64 bits give nothing.
std::optional<std::uint64_t> read_unix_seconds(std::string_view text) {
  text = trim_whitespace(text);
  // from_chars does not accept a plus sign, so one is dropped by hand; a second one still fails.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::uint64_t system_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 counts as 0, because the cast would turn a negative number into a huge
  // one.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<std::filesystem::path> copy_data_dir(StateLock& state) {
  StateLock::Guard guard = state.lock();
  if (guard.poisoned())
    return std::nullopt;
  return guard->data_dir;
}

// Installs a check's result; false when nothing was changed and the page is
// not to be told.
bool apply_release(StateLock& state, std::optional<UpdateNotice> notice) {
  StateLock::Guard guard = state.lock();
  if (guard.poisoned())
    return false;
  Runtime& runtime = *guard;
  // Once an update is required, a result without a notice must not clear the one on display.
  if (runtime.update_required && !notice)
    return false;
  // The notice is present here, since the empty case has just returned. The state already entered
  // outranks a manifest that calls the release optional.
  if (runtime.update_required)
    notice->mandatory = true;
  if (notice && notice->mandatory) {
    // Failures are ignored: the state holds in memory regardless. The status
    // stays, so a running connection goes on.
    (void)write_update_required_marker(runtime.data_dir);
    (void)save_mandatory_notice(runtime.data_dir, *notice);
    runtime.update_required = true;
    runtime.error = UPDATE_REQUIRED_TEXT;
  }
  runtime.update_notice = std::move(notice);
  return true;
}

}  // namespace

bool update_check_due(const std::filesystem::path& data_dir, std::uint64_t now) {
  auto bytes =
      platform::read_data_file(data_dir / kLastUpdateCheckFileName, platform::Links::follow);
  // A file that cannot be read or parsed counts as due, so a damaged timestamp does not switch the
  // checks off.
  if (!bytes || !utf8::is_valid(*bytes))
    return true;
  auto last = read_unix_seconds(*bytes);
  // A time in the future also means due, and testing it first keeps the unsigned subtraction from
  // wrapping. With a last check at 1000, 87399 is 86399 seconds later and waits, while 87400
  // reaches 86400 and runs.
  return !last || *last > now || now - *last >= kUpdateCheckInterval;
}

std::optional<std::string> fetch_release_manifest(platform::HttpTransport& transport) {
  auto client = transport.build_client();
  if (!client)
    return std::nullopt;
  platform::HttpRequest request{
      "GET", "https://" + std::string(DOWNLOAD_HOST) + "/release.json", {}, std::nullopt};
  request.body_limit = kManifestBodyLimit;
  platform::HttpOutcome outcome = (*client)->send(request);
  const auto* response = std::get_if<platform::HttpResponse>(&outcome);
  // A partial body is refused even with status 200, so no truncated manifest reaches the parser.
  if (response == nullptr || response->status != 200 || !response->body_complete)
    return std::nullopt;
  return response->body;
}

void run_update_check_cycle(const shell::AppHandle& app, std::uint64_t now) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return;
  auto data_dir = copy_data_dir(*state);
  if (!data_dir || !update_check_due(*data_dir, now))
    return;
  // Written before the request, so a failing check is not repeated all day.
  if (!write_linkable_file(*data_dir / kLastUpdateCheckFileName, std::to_string(now)))
    return;
  auto body = fetch_release_manifest(*service_transport(app));
  if (!body)
    return;
  auto manifest = ReleaseManifest::deserialize(*body);
  if (!manifest)
    return;
  // When apply_release changed nothing, the cycle ends here too and no event is sent.
  auto decision = decide_release(*manifest);
  if (!decision || !apply_release(*state, std::move(*decision)))
    return;
  // After the lock is gone: emitting must never hold up its other takers.
  std::string payload;
  json::write_string(payload, kReleasePayload);
  (void)app.emit(kRuntimeUpdatedEvent, std::move(payload));
}

void update_check_loop(shell::AppHandle app) {
  std::this_thread::sleep_for(kFirstUpdateCheckDelay);
  for (;;) {
    run_update_check_cycle(app, system_unix_seconds());
    // Waking hourly while checks are daily lets one that falls due start within about an hour.
    std::this_thread::sleep_for(kUpdateCheckCycle);
  }
}

}  // namespace kiv
