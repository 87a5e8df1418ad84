/*
 * Closes the update notice or opens its download address, both working on the Runtime that
 * with_app_state hands in. For the download, the address is taken inside with_app_state, while the
 * check and the browser start follow after that call has returned.
 */
#include "lifecycle/update_commands.h"

#include "lifecycle/connection_steps.h"
#include "service/download_url.h"
#include "service/update_required.h"
#include "shell/open_in_browser.h"
#include "storage/runtime_snapshot.h"

namespace kiv {

Result<StateSnapshot> dismiss_update(const shell::AppHandle& app) {
  return with_app_state(app, [](Runtime& runtime) -> Result<StateSnapshot> {
    // The flag refuses even when no notice is held. With neither in the way, dismissing without a
    // notice changes nothing and still answers a snapshot.
    if (runtime.update_required || (runtime.update_notice && runtime.update_notice->mandatory))
      return fail(std::string(UPDATE_REQUIRED_TEXT));
    runtime.update_notice.reset();
    return state_snapshot(runtime);
  });
}

Status open_update_download(const shell::AppHandle& app) {
  auto address = with_app_state(app, [](const Runtime& runtime) -> Result<std::string> {
    return runtime.update_notice ? runtime.update_notice->url : download_site_root();
  });
  if (!address)
    return fail(std::move(address.error()));
  // What was checked is what is opened: the parser's form, not the raw text.
  auto href = checked_download_url(*address);
  // The site's root goes through the same check as a notice's address.
  if (!href)
    return fail(std::string(kUpdateAddressInvalidText));
  return open_in_browser(app, *href);
}

}  // namespace kiv
