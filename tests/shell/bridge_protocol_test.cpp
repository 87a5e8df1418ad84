/*
 * Checks both directions of the text exchange between page and shell. Inbound,
 * parse_bridge_message turns posted JSON into a BridgeMessage or an error; outbound, the envelope
 * functions wrap a command's answer and event_dispatch_script wraps an event in JavaScript.
 * Envelopes are parsed back before comparing, so the tests pin their meaning and not their spacing
 * or key order. The last test compares the built-in script with its source file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.h"

namespace kiv::shell {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, ParsesCallsAndRefusesMalformedOnes) {
  auto call =
      parse_bridge_message(R"({"kind":"invoke","cmd":"select_node","args":{"nodeId":"n1"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, BridgeMessage::Kind::invoke);
  EXPECT_EQ(call->name, "select_node");
  EXPECT_EQ(json::parse(call->args_json), json({{"nodeId", "n1"}}));

  auto bare = parse_bridge_message(R"({"kind":"invoke","cmd":"get_state"})");
  ASSERT_TRUE(bare);
  // A call without args gets an empty object and not empty text, so args_json can still be parsed
  // as JSON.
  EXPECT_EQ(bare->args_json, "{}");

  auto raw = parse_bridge_message(R"({"kind":"invoke","cmd":"login_account","raw":true})");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->raw_body);

  auto listen =
      parse_bridge_message(R"({"kind":"facility","op":"event.unlisten","event":"e","id":7})");
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->kind, BridgeMessage::Kind::facility);
  EXPECT_EQ(listen->name, "event.unlisten");
  EXPECT_EQ(listen->event, "e");
  EXPECT_EQ(listen->id, 7u);

  // In turn: no JSON at all, not an object, no kind, no cmd, a cmd that is not a string, no op,
  // and an unknown kind.
  for (std::string_view bad :
       {"", "[]", "{}", R"({"kind":"invoke"})", R"({"kind":"invoke","cmd":1})",
        R"({"kind":"facility"})", R"({"kind":"other","cmd":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_bridge_message(bad));
  }
}

// What a hostile page script can post: every one is answered, none throws
// or recurses.
TEST(BridgeProtocol, HostileMessagesAreAnsweredNotThrown) {
  // The envelope's object is one level and args adds depth more, so nested(126) reaches exactly
  // 127 and nested(127) reaches 128, one too many.
  const auto nested = [](std::size_t depth) {
    return R"({"kind":"invoke","cmd":"echo","args":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  struct Case {
    std::string text;
    bool accepted;
    bool raw_body;
  };
  const Case cases[] = {
      // Raw is exactly JSON true; false is an ordinary call, other types malformed.
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":true,"args":{"a":1}})",
       .accepted = true,
       .raw_body = true},
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":false})",
       .accepted = true,
       .raw_body = false},
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":1})",
       .accepted = false,
       .raw_body = false},
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":"true"})",
       .accepted = false,
       .raw_body = false},
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":null})",
       .accepted = false,
       .raw_body = false},
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":{}})",
       .accepted = false,
       .raw_body = false},
      {.text = R"({"kind":"invoke","cmd":"get_state","raw":[true]})",
       .accepted = false,
       .raw_body = false},
      // The message may nest 127 levels, the envelope's own included.
      {.text = nested(126), .accepted = true, .raw_body = false},
      {.text = nested(127), .accepted = false, .raw_body = false},
      {.text = nested(100'000), .accepted = false, .raw_body = false},
      // Brackets inside strings do not count.
      {.text = R"({"kind":"invoke","cmd":"echo","args":")" + std::string(1000, '[') + R"(\"["})",
       .accepted = true,
       .raw_body = false},
  };
  for (const auto& c : cases) {
    // The deepest case is over 200,000 characters long, so the trace shows just its start.
    SCOPED_TRACE(c.text.substr(0, 80));
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own,
    // and the checks below need the result.
    Result<BridgeMessage> message;
    ASSERT_NO_THROW(message = parse_bridge_message(c.text));
    ASSERT_EQ(message.has_value(), c.accepted);
    if (message) {
      EXPECT_EQ(message->raw_body, c.raw_body);
      // args_json must be {} for a raw call, even one that sent {"a":1}, and for a text with no
      // "args" in it. In the other accepted cases it must differ from {}.
      EXPECT_EQ(message->args_json == "{}", c.raw_body || c.text.find("\"args\"") == c.text.npos);
    }
  }
}

TEST(BridgeProtocol, EnvelopesKeepValuesAndMessagesExact) {
  EXPECT_EQ(json::parse(ok_envelope(R"({"rttMs":12})")),
            json::parse(R"({"ok":true,"value":{"rttMs":12}})"));
  EXPECT_EQ(json::parse(ok_envelope("null")), json::parse(R"({"ok":true,"value":null})"));
  const auto error = json::parse(error_envelope("连接操作正在进行"));
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(error["error"], "连接操作正在进行");
  // Blanks around the value, and an escaped quote and brace inside a string, must not change where
  // the value ends.
  EXPECT_EQ(json::parse(ok_envelope(R"( {"nodeId":"当前节点","tip":"a\"}b"} )"))["value"],
            json::parse(R"({"nodeId":"当前节点","tip":"a\"}b"})"));
  // A body that answered broken JSON must not break the page's parser.
  for (const char* broken : {"{oops", "{\"a\":\"\xff\"}", "{} {}", ""})
    EXPECT_EQ(json::parse(ok_envelope(broken))["ok"], false) << broken;
}

TEST(BridgeProtocol, EventScriptCannotEscapeItsLiterals) {
  // The name tries to close its string literal and start a call of its own. The payload is a valid
  // JSON string that holds a raw U+2028, which JavaScript treats as a line terminator.
  auto script = event_dispatch_script("strict-exit-warning\");alert(1);//", "\"\u2028</script>\"");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->find('\n'), std::string::npos);
  EXPECT_EQ(script->find("\u2028"), std::string::npos);
  // The quote inside the name must come out escaped, which keeps the whole name within one
  // literal.
  EXPECT_NE(script->find(R"("strict-exit-warning\");alert(1);//")"), std::string::npos);
  EXPECT_FALSE(event_dispatch_script("e", "not json"));
}

// The build turns the script file into the program's constant: every byte
// of it, in order, and nothing more.
TEST(BridgeProtocol, BridgeScriptIsTheScriptFileByteForByte) {
  // Binary mode keeps newline translation out of the comparison. The macro must expand to a string
  // literal, as it is joined to the path at compile time.
  std::ifstream in(KIV_SOURCE_DIR "/src/shell/bridge_script.js", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(bridge_script(), file);
}

}  // namespace
}  // namespace kiv::shell
