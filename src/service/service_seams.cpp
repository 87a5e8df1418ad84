/*
 * Looks up a platform seam on the app handle and builds the system's own only when none is
 * registered there, so a registered one takes precedence.
 */
#include "service/service_seams.h"

#include "platform/curl_http_transport.h"

namespace kiv {

std::shared_ptr<platform::HttpTransport> service_transport(const shell::AppHandle& app) {
  if (auto seam = app.platform<platform::HttpTransport>())
    return seam;
  return platform::make_curl_transport();
}

std::shared_ptr<const platform::DataProtector> data_protector(const shell::AppHandle& app) {
  if (auto seam = app.platform<platform::DataProtector>())
    return seam;
  return platform::make_user_data_protector();
}

}  // namespace kiv
