#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv::shell {

// What the page-side bridge posts, as JSON text:
//   {"kind":"invoke","cmd":..,"args":..}            a program command
//   {"kind":"invoke","cmd":..,"raw":true}           arguments were raw bytes
//   {"kind":"facility","op":"event.listen","event":..}
//   {"kind":"facility","op":"event.unlisten","event":..,"id":..}
//   {"kind":"facility","op":<anything else>}        refused by the table
struct BridgeMessage {
  enum class Kind { invoke, facility };
  Kind kind = Kind::invoke;
  std::string name;  // command name, or facility operation key
  std::string args_json = "{}";
  bool raw_body = false;
  std::string event;
  std::uint64_t id = 0;
};

Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Every answer travels as a resolved envelope, so a rejection reaches the
// page as the bare message string, never as an Error.
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view message);

// Script that hands one event to the page's listeners. The payload is
// re-serialised with ASCII escapes so no text can leave the literal.
Result<std::string> event_dispatch_script(std::string_view event, std::string_view payload_json);

// The page-side bridge, installed in the top frame before any page script.
std::string_view bridge_script();

inline constexpr std::string_view kBridgeHandlerName = "kiv";

// Event subscriptions one page may hold at a time; the page uses a handful,
// and every emit walks them all.
inline constexpr std::size_t kMaxPageSubscriptions = 32;

}  // namespace kiv::shell
