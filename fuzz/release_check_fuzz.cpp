// The release manifest check on any bytes: the record reader, then the
// checks of every entry and the decision. A notice it decides on points at
// the download site.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "records/release_manifest.h"
#include "service/download_url.h"
#include "service/release_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto manifest = kiv::ReleaseManifest::deserialize(bytes);
  if (!manifest)
    return 0;
  auto decision = kiv::decide_release(*manifest);
  if (decision && *decision)
    KIV_FUZZ_CHECK(kiv::checked_download_url((*decision)->url).has_value());
  return 0;
}
