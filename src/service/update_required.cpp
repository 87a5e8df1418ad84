#include "service/update_required.h"

#include "records/json/write.h"
#include "service/download_url.h"
#include "service/update_files.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"

namespace kiv {
UpdateNotice unsupported_version_notice() {
  return UpdateNotice{
      .version = "最新版",
      .mandatory = true,
      .notes = "当前版本已停止支持，请更新后再建立新的 VPN 连接。",
      .url = download_site_root(),
  };
}

std::string enter_update_required(const shell::AppHandle& app) {
  if (auto state = app.try_state<StateLock>()) {
    StateLock::Guard guard = state->lock();
    if (!guard.poisoned()) {
      Runtime& runtime = *guard;
      // The files only help the next start; the state holds without them.
      (void)write_update_required_marker(runtime.data_dir);
      UpdateNotice notice = runtime.update_notice.value_or(unsupported_version_notice());
      notice.mandatory = true;
      (void)save_mandatory_notice(runtime.data_dir, notice);
      runtime.update_notice = std::move(notice);
      runtime.update_required = true;
      // New connections are blocked; a running one is not ended.
      if (!runtime.core)
        runtime.status = status::kError;
      runtime.error = UPDATE_REQUIRED_TEXT;
      runtime.migration_error.clear();
    }
  }
  // After the lock is gone: emitting must never hold up its other takers.
  std::string payload;
  json::write_string(payload, kClientUpdateRequiredPayload);
  (void)app.emit(kRuntimeUpdatedEvent, std::move(payload));
  return std::string(UPDATE_REQUIRED_TEXT);
}

std::string service_failure_text(const shell::AppHandle& app, const ServiceError& error) {
  if (const std::string* text = error.message_text())
    return *text;
  return enter_update_required(app);
}

}  // namespace kiv
