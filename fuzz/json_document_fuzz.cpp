// The JSON reader on any bytes: a tree within the nesting limit or an
// error, never a crash, a hang or a runaway allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "records/json/value.h"

namespace {

std::size_t depth(const kiv::json::Value& value) {
  std::size_t deepest = 0;
  for (const auto& item : value.items)
    deepest = std::max(deepest, depth(item));
  for (const auto& member : value.members)
    deepest = std::max(deepest, depth(member.value));
  bool container = value.kind == kiv::json::Kind::Array || value.kind == kiv::json::Kind::Object;
  return deepest + (container ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = kiv::json::parse_document(bytes);
  if (document)
    KIV_FUZZ_CHECK(depth(*document) <= kiv::json::kMaxDepth);
  return 0;
}
