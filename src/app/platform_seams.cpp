/*
 * Registers the system implementations of the platform interfaces with the shell, each under the
 * interface type named in the call.
 */
#include "app/platform_seams.h"

#include "core/name_resolver.h"
#include "platform/browser_opener.h"
#include "platform/curl_http_transport.h"
#include "platform/data_protector.h"
#include "platform/icmp_prober.h"
#include "platform/process.h"

namespace kiv {
namespace {

// The result is dropped on purpose: finding a seam of this type already in place is an expected
// outcome here, not a failure.
template <class Seam>
void keep_or_add(const shell::AppHandle& app, std::shared_ptr<Seam> seam) {
  (void)app.shell().platform().manage<Seam>(std::move(seam));
}

}  // namespace

void register_system_seams(const shell::AppHandle& app) {
  keep_or_add<platform::ProcessLauncher>(app, platform::make_process_launcher());
  keep_or_add<platform::HttpTransport>(app, platform::make_curl_transport());
  keep_or_add<platform::DataProtector>(app, platform::make_user_data_protector());
  keep_or_add<platform::IcmpProber>(app, platform::make_system_icmp_prober());
  keep_or_add<NameResolver>(app, make_system_name_resolver());
  keep_or_add<platform::BrowserOpener>(app, platform::make_system_browser_opener());
}

}  // namespace kiv
