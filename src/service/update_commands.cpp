/*
 * Two commands on the update notice: one puts away an optional notice and answers with the new
 * snapshot, the other opens the download address in the browser. Without a notice the second falls
 * back to the download site's root.
 */
#include "service/update_commands.h"

#include "lifecycle/state_snapshot.h"
#include "service/download_url.h"
#include "service/open_in_browser.h"
#include "service/update_required.h"
#include "storage/state_lock.h"

namespace kiv {

Result<StateSnapshot> dismiss_update(const shell::AppHandle& app) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return fail(std::string(kStateLockFailedText));
  auto guard = lock_state(*state);
  if (!guard)
    return fail(guard.error());
  Runtime& runtime = **guard;
  // Either sign is enough to refuse: the state already entered, or a notice marked mandatory.
  if (runtime.update_required || (runtime.update_notice && runtime.update_notice->mandatory))
    return fail(UPDATE_REQUIRED_TEXT);
  runtime.update_notice.reset();
  return state_snapshot(runtime);
}

Status open_update_download(const shell::AppHandle& app) {
  auto state = app.try_state<StateLock>();
  if (!state)
    return fail(std::string(kStateLockFailedText));
  // Filled by copy, because the lock is released before the address is checked and the browser
  // opened.
  std::string address;
  {
    auto guard = lock_state(*state);
    if (!guard)
      return fail(guard.error());
    const Runtime& runtime = **guard;
    address = runtime.update_notice ? runtime.update_notice->url : download_site_root();
  }
  // What was checked is what is opened: the parser's form, not the raw text.
  auto href = is_download_url(address);
  if (!href)
    return fail(std::string(kUpdateAddressInvalidText));
  return open_in_browser(app, *href);
}

}  // namespace kiv
