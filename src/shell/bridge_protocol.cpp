#include "shell/bridge_protocol.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_script_js.h"

namespace kiv::shell {
namespace {

using nlohmann::json;

// The JSON layer's limit; re-serialising a deeper tree would recurse past the
// main thread's stack.
constexpr std::size_t kMaxDepth = 127;

std::string dump(const json& value) {
  // Replace rather than throw on invalid UTF-8 inside a message.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Exact for valid JSON, which is all the parser afterwards accepts.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit)
        return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (nests_deeper_than(text, kMaxDepth))
    return fail("page call nested deeper than 127 levels");
  auto doc = json::parse(text, nullptr, false);
  if (!doc.is_object())
    return fail("malformed page call");
  const auto kind = doc.find("kind");
  if (kind == doc.end() || !kind->is_string())
    return fail("malformed page call");
  BridgeMessage message;
  if (*kind == "invoke") {
    const auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string())
      return fail("malformed page call");
    message.name = cmd->get<std::string>();
    // Raw is exactly JSON true; false or absent is an ordinary call.
    if (const auto raw = doc.find("raw"); raw != doc.end()) {
      if (!raw->is_boolean())
        return fail("malformed page call");
      message.raw_body = raw->get<bool>();
    }
    if (const auto args = doc.find("args"); !message.raw_body && args != doc.end()) {
      message.args_json = dump(*args);
    }
    return message;
  }
  if (*kind == "facility") {
    const auto op = doc.find("op");
    if (op == doc.end() || !op->is_string())
      return fail("malformed page call");
    message.kind = BridgeMessage::Kind::facility;
    message.name = op->get<std::string>();
    if (const auto event = doc.find("event"); event != doc.end() && event->is_string()) {
      message.event = event->get<std::string>();
    }
    if (const auto id = doc.find("id"); id != doc.end() && id->is_number_unsigned()) {
      message.id = id->get<std::uint64_t>();
    }
    return message;
  }
  return fail("malformed page call");
}

std::string ok_envelope(std::string_view value_json) {
  // Checked, not parsed and written again: the page polls a snapshot every
  // 800 ms, and the answer is already JSON.
  if (!json::accept(value_json))
    return error_envelope("command answered with malformed JSON");
  std::string envelope = R"({"ok":true,"value":)";
  envelope.append(value_json).push_back('}');
  return envelope;
}

std::string error_envelope(std::string_view message) {
  return dump(json{{"ok", false}, {"error", std::string(message)}});
}

Result<std::string> event_dispatch_script(std::string_view event, std::string_view payload_json) {
  auto payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded())
    return fail("event payload is not JSON");
  return "window.__KIV_SHELL__&&window.__KIV_SHELL__.__dispatch(" + dump(json(std::string(event))) +
         "," + dump(payload) + ")";
}

std::string_view bridge_script() {
  // bridge_script.js, embedded by the build; the array ends in one NUL.
  return {embedded::kBridgeScriptJs, sizeof embedded::kBridgeScriptJs - 1};
}

}  // namespace kiv::shell
