// What the page posts to the bridge, and the event script built from a
// payload: a message or a failure, never a crash; the arguments handed on
// are JSON, and the script never lets text out of its literals.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "shell/bridge_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = kiv::shell::parse_bridge_message(text)) {
    KIV_FUZZ_CHECK(nlohmann::json::accept(message->args_json));
  }
  // Split once: the event name, then the payload.
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    if (auto script =
            kiv::shell::event_dispatch_script(text.substr(0, cut), text.substr(cut + 1))) {
      for (char c : *script)
        KIV_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\r');
    }
  }
  return 0;
}
