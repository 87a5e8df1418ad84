// The page's asset lookup on any request path: always an entry of the
// table (the document when nothing else fits), and a content type for it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "shell/assets.h"

namespace {

using kiv::shell::AssetEntry;

// Sorted by path, as the page build writes the table.
constexpr AssetEntry kEntries[] = {
    {"/assets/app.css", {}, 0},  {"/assets/app.js", {}, 0}, {"/assets/font.woff2", {}, 0},
    {"/docs/index.html", {}, 0}, {"/index.html", {}, 0},    {"/notes.html", {}, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const kiv::shell::AssetTable table{kEntries, "'sha256-x'", {}};
  const AssetEntry* entry = kiv::shell::resolve_asset(table, text);
  KIV_FUZZ_CHECK(entry != nullptr);
  KIV_FUZZ_CHECK(entry >= std::begin(kEntries) && entry < std::end(kEntries));
  KIV_FUZZ_CHECK(!kiv::shell::content_type_for(text, text).empty());
  return 0;
}
