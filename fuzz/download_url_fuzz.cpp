// The download-address check on any text. What it answers is the address
// that gets opened, so checking that answer again must give it unchanged,
// and the URL parser's own serialisation must be stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/download_url.h"

namespace {

constexpr std::string_view kHost = "download.example.com";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = kiv::parse_https_url(text)) {
    const std::string href = url->href();
    auto again = kiv::parse_https_url(href);
    KIV_FUZZ_CHECK(again.has_value());
    KIV_FUZZ_CHECK(again->href() == href);
    KIV_FUZZ_CHECK(again->host == url->host && again->port == url->port);
  }
  if (auto opened = kiv::checked_download_url(text, kHost)) {
    KIV_FUZZ_CHECK(kiv::checked_download_url(*opened, kHost) == opened);
    auto parsed = kiv::parse_https_url(*opened);
    KIV_FUZZ_CHECK(parsed && parsed->host == kHost && !parsed->port && !parsed->has_credentials &&
                   !parsed->has_query && !parsed->has_fragment);
  }
  return 0;
}
