// Every record reader that takes bytes from outside: the account service's
// answers, the node directory and node records, the release manifest, the
// stored files and the page's preference argument. The first byte picks
// the reader, the rest is the document. Where a writer exists, a record
// that was read must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "records/account.h"
#include "records/json/value.h"
#include "records/node.h"
#include "records/release_manifest.h"
#include "records/settings.h"
#include "records/state_snapshot.h"
#include "records/update_notice.h"

namespace {

template <class Record>
void read_only(std::string_view bytes) {
  (void)Record::deserialize(bytes);
}

template <class Record, class Write>
void round_trip(std::string_view bytes, Write write) {
  auto first = Record::deserialize(bytes);
  if (!first)
    return;
  const std::string written = write(*first);
  auto second = Record::deserialize(written);
  KIV_FUZZ_CHECK(second.has_value());
  KIV_FUZZ_CHECK(*second == *first);
  KIV_FUZZ_CHECK(write(*second) == written);
}

void page_preference(std::string_view bytes) {
  if (auto args = kiv::json::parse_document(bytes))
    (void)kiv::read_mac_preference_arg(*args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      read_only<kiv::V2Payload>(bytes);
      break;
    case 1:
      read_only<kiv::NodeDirectoryPayload>(bytes);
      break;
    case 2:
      read_only<kiv::NodeConfigPayload>(bytes);
      break;
    case 3:
      read_only<kiv::ReleaseManifest>(bytes);
      break;
    case 4:
      round_trip<kiv::Settings>(bytes,
                                [](const kiv::Settings& s) { return kiv::settings_to_json(s); });
      break;
    case 5:
      round_trip<kiv::Session>(bytes, [](const kiv::Session& s) { return s.serialize(); });
      break;
    case 6:
      round_trip<kiv::StoredUpdateNotice>(
          bytes, [](const kiv::StoredUpdateNotice& n) { return n.serialize(); });
      break;
    default:
      page_preference(bytes);
      break;
  }
  return 0;
}
