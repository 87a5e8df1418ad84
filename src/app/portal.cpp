/*
 * Builds the account portal's address from the build's download host and passes it to the browser
 * opener.
 */
#include "app/portal.h"

#include "service/build_settings.h"
#include "shell/open_in_browser.h"

namespace kiv {

std::string portal_address(bool register_form) {
  std::string address = "https://" + std::string(DOWNLOAD_HOST) + "/portal";
  // A fragment stays in the browser and is not sent with the request.
  if (register_form) {
    address += "#register";
  }
  return address;
}

Status open_portal(const shell::AppHandle& app, bool register_form) {
  return open_in_browser(app, portal_address(register_form));
}

}  // namespace kiv
