// The node's server address: any text gives a host and a port text of the
// documented form, or a failure.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "records/server_address.h"

namespace {

// Plain decimal 1..65535 without leading zeros.
bool is_port(std::string_view text, unsigned& value) {
  if (text.empty() || text.front() == '0')
    return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto address = kiv::parse_server_address(text);
  if (!address)
    return 0;
  KIV_FUZZ_CHECK(!address->host.empty());
  std::string_view ports = address->ports;
  unsigned first = 0;
  unsigned last = 0;
  if (auto colon = ports.find(':'); colon == std::string_view::npos) {
    KIV_FUZZ_CHECK(is_port(ports, first));
  } else {
    KIV_FUZZ_CHECK(is_port(ports.substr(0, colon), first));
    KIV_FUZZ_CHECK(is_port(ports.substr(colon + 1), last));
    KIV_FUZZ_CHECK(first < last);
  }
  return 0;
}
