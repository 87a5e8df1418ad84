/*
 * Sets libcurl up on the first call; concurrent callers wait until that run has finished.
 */
#include "platform/curl_global.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace kiv::platform {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::unsetenv("SSLKEYLOGFILE");
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace kiv::platform
