/*
 * Tests build_strict_config, which turns a StrictParams into the core's JSON document or an error
 * text. The tests start from the valid set in session_params and alter the fields they are about.
 * Two compare the whole document as text; the others look at escaping, the limits of each
 * parameter, the port text and which error wins when two apply.
 */
#include "core/strict_config.h"

#include <gtest/gtest.h>

#include <string>

#include "core/core_config.h"
#include "core/dns_server_names.h"
#include "records/server_address.h"

namespace kiv {
namespace {

const std::string kInvalid(INVALID_STRICT_PARAMS_TEXT);
const std::string kBadPort(NODE_PORT_INVALID_TEXT);
// At 48 bytes this lies within the accepted 16 to 256. The same text stands literally in
// expected_document, so the two must change together.
const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef";

IpAddress ip(std::string_view text) {
  return *parse_ip_address(text);
}

// A set that passes each check, so a test that alters one field learns about that field alone. The
// password, server name, secret and controller port are repeated as literals in expected_document.
StrictParams session_params() {
  return StrictParams{.ports = "443",
                      .password = "tunnel-pass",
                      .sni = "node.example",
                      .secret = kSecret,
                      .controller_port = 9090,
                      .server_ip = ip("203.0.113.7")};
}

// The name is taken from the function that supplies it, so the expected document stays in step
// when the name changes.
std::string remote_name() {
  return std::string(remote_dns_server_name());
}

// The comparison is on text, so key order and spacing count. The keys of each object stand in
// alphabetical order with no spaces between them, as nlohmann::json writes its default sorted
// objects. A new key has to be put in at its sorted place. Only the node address, the port entry
// and the remote DNS name are filled in.
std::string expected_document(const std::string& server, const std::string& ports) {
  return R"({"dns":{"final":"remote-dns","servers":[{"detour":"proxy","server":"1.1.1.1","server_port":853,"tag":"remote-dns","tls":{"enabled":true,"server_name":")" +
         remote_name() +
         R"("},"type":"tls"}]},"experimental":{"clash_api":{"default_mode":"Global","external_controller":"127.0.0.1:9090","secret":"0123456789abcdef0123456789abcdef0123456789abcdef"}},"inbounds":[{"address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"auto_route":true,"interface_name":"KivHysteria","mtu":1400,"stack":"system","strict_route":true,"tag":"tun-in","type":"tun"}],"log":{"level":"warn"},"outbounds":[{"hop_interval":"30s","password":"tunnel-pass","server":")" +
         server + R"(","server_ports":[")" + ports +
         R"("],"tag":"proxy","tls":{"enabled":true,"server_name":"node.example"},"type":"hysteria2"}],"route":{"auto_detect_interface":true,"default_domain_resolver":"remote-dns","final":"proxy","rules":[{"action":"sniff"},{"action":"hijack-dns","protocol":"dns"},{"action":"reject","ip_is_private":true}]}})";
}

std::string built_text(const StrictParams& params) {
  Result<nlohmann::json> doc = build_strict_config(params);
  // A refusal becomes text too, so a failed comparison shows the reason instead of reading a value
  // that is not there.
  if (!doc)
    return "error: " + doc.error();
  return core_config_text(*doc);
}

TEST(StrictConfig, SinglePortDocument) {
  // A single port is written as a range of one.
  EXPECT_EQ(built_text(session_params()), expected_document("203.0.113.7", "443:443"));
}

TEST(StrictConfig, PortRangeDocumentForAnIpv6Node) {
  StrictParams p = session_params();
  p.ports = "20000:50000";
  // The address is parsed and written out again, so the spelled-out zero groups disappear and the
  // document holds 2001:db8::1.
  p.server_ip = ip("2001:db8:0:0::1");
  // No brackets, and no exclusion entry anywhere.
  EXPECT_EQ(built_text(p), expected_document("2001:db8::1", "20000:50000"));
}

TEST(StrictConfig, ValuesAreEscapedNotInterpreted) {
  StrictParams p = session_params();
  // Holds a quote, a backslash, the control byte 0x01, the byte 0x7f and one three-byte UTF-8
  // character. In the JSON text the first three are escaped; the last two appear as they are.
  p.password = "a\"b\\c\x01\x7f\xE5\xAF\x86";
  p.sni = "\xE4\xBE\x8B\xE5\xAD\x90.example";  // non-ASCII letters pass
  nlohmann::json doc = *build_strict_config(p);
  std::string text = core_config_text(doc);
  // The expected text is made of two literals. The raw one holds the JSON escapes as they are
  // written, and the ordinary one is needed for the bytes given in hexadecimal, which a raw
  // literal would not translate.
  EXPECT_NE(text.find(R"("password":"a\"b\\c\u0001)"
                      "\x7f\xE5\xAF\x86\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"server_name\":\"\xE4\xBE\x8B\xE5\xAD\x90.example\""), std::string::npos);
}

struct CheckCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*change)(StrictParams&);
  bool accepted;
};

// The result has times copies of piece, counted in bytes as the limits are: a three-byte character
// repeated 5 times gives 15 bytes, one short of the smallest secret.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

const CheckCase kChecks[] = {
    // The node address: unspecified, multicast and loopback are refused.
    {"0.0.0.0", [](StrictParams& p) { p.server_ip = ip("0.0.0.0"); }, false},
    {"0.0.0.1", [](StrictParams& p) { p.server_ip = ip("0.0.0.1"); }, true},
    {"127.0.0.1", [](StrictParams& p) { p.server_ip = ip("127.0.0.1"); }, false},
    {"127.255.255.255", [](StrictParams& p) { p.server_ip = ip("127.255.255.255"); }, false},
    {"126.255.255.255", [](StrictParams& p) { p.server_ip = ip("126.255.255.255"); }, true},
    {"128.0.0.0", [](StrictParams& p) { p.server_ip = ip("128.0.0.0"); }, true},
    {"223.255.255.255", [](StrictParams& p) { p.server_ip = ip("223.255.255.255"); }, true},
    {"224.0.0.1", [](StrictParams& p) { p.server_ip = ip("224.0.0.1"); }, false},
    {"239.255.255.255", [](StrictParams& p) { p.server_ip = ip("239.255.255.255"); }, false},
    {"240.0.0.0", [](StrictParams& p) { p.server_ip = ip("240.0.0.0"); }, true},
    {"255.255.255.255", [](StrictParams& p) { p.server_ip = ip("255.255.255.255"); }, true},
    {"10.0.0.1", [](StrictParams& p) { p.server_ip = ip("10.0.0.1"); }, true},
    {"::", [](StrictParams& p) { p.server_ip = ip("::"); }, false},
    {"::1", [](StrictParams& p) { p.server_ip = ip("::1"); }, false},
    {"::2", [](StrictParams& p) { p.server_ip = ip("::2"); }, true},
    {"1::1", [](StrictParams& p) { p.server_ip = ip("1::1"); }, true},
    {"ff02::1", [](StrictParams& p) { p.server_ip = ip("ff02::1"); }, false},
    {"ff00::", [](StrictParams& p) { p.server_ip = ip("ff00::"); }, false},
    {"feff::1", [](StrictParams& p) { p.server_ip = ip("feff::1"); }, true},
    {"::ffff:127.0.0.1", [](StrictParams& p) { p.server_ip = ip("::ffff:127.0.0.1"); }, true},
    {"2001:db8::1", [](StrictParams& p) { p.server_ip = ip("2001:db8::1"); }, true},
    // The controller port.
    {"port 0", [](StrictParams& p) { p.controller_port = 0; }, false},
    {"port 1", [](StrictParams& p) { p.controller_port = 1; }, true},
    {"port 65535", [](StrictParams& p) { p.controller_port = 65535; }, true},
    // Lengths are in bytes.
    {"secret 15", [](StrictParams& p) { p.secret = repeat("a", 15); }, false},
    {"secret 16", [](StrictParams& p) { p.secret = repeat("a", 16); }, true},
    {"secret 256", [](StrictParams& p) { p.secret = repeat("a", 256); }, true},
    {"secret 257", [](StrictParams& p) { p.secret = repeat("a", 257); }, false},
    {"secret 5 chars / 15 bytes", [](StrictParams& p) { p.secret = repeat("\xE5\xAF\x86", 5); },
     false},
    {"password empty", [](StrictParams& p) { p.password.clear(); }, false},
    {"password 1", [](StrictParams& p) { p.password = "x"; }, true},
    {"password 4096", [](StrictParams& p) { p.password = repeat("x", 4096); }, true},
    {"password 4097", [](StrictParams& p) { p.password = repeat("x", 4097); }, false},
    {"sni empty", [](StrictParams& p) { p.sni.clear(); }, false},
    {"sni 1", [](StrictParams& p) { p.sni = "a"; }, true},
    {"sni 253", [](StrictParams& p) { p.sni = repeat("a", 253); }, true},
    {"sni 254", [](StrictParams& p) { p.sni = repeat("a", 254); }, false},
    {"sni 85 chars / 253 bytes", [](StrictParams& p) { p.sni = repeat("\xE4\xBE\x8B", 84) + "a"; },
     true},
    {"sni 85 chars / 254 bytes", [](StrictParams& p) { p.sni = repeat("\xE4\xBE\x8B", 84) + "ab"; },
     false},
    // The server name: control characters and White_Space are refused.
    {"sni NUL", [](StrictParams& p) { p.sni = std::string("a\0b", 3); }, false},
    {"sni U+001F", [](StrictParams& p) { p.sni = "a\x1f"; }, false},
    {"sni U+007F", [](StrictParams& p) { p.sni = "a\x7f"; }, false},
    {"sni U+0080", [](StrictParams& p) { p.sni = "a\xC2\x80"; }, false},
    {"sni U+009F", [](StrictParams& p) { p.sni = "a\xC2\x9F"; }, false},
    {"sni U+00A1", [](StrictParams& p) { p.sni = "a\xC2\xA1"; }, true},
    {"sni space", [](StrictParams& p) { p.sni = "node .example"; }, false},
    {"sni tab", [](StrictParams& p) { p.sni = "node\t.example"; }, false},
    {"sni U+0085", [](StrictParams& p) { p.sni = "node\xC2\x85"; }, false},
    {"sni U+00A0", [](StrictParams& p) { p.sni = "node\xC2\xA0"; }, false},
    {"sni U+1680", [](StrictParams& p) { p.sni = "node\xE1\x9A\x80"; }, false},
    {"sni U+2000", [](StrictParams& p) { p.sni = "node\xE2\x80\x80"; }, false},
    {"sni U+200A", [](StrictParams& p) { p.sni = "node\xE2\x80\x8A"; }, false},
    {"sni U+2028", [](StrictParams& p) { p.sni = "node\xE2\x80\xA8"; }, false},
    {"sni U+2029", [](StrictParams& p) { p.sni = "node\xE2\x80\xA9"; }, false},
    {"sni U+202F", [](StrictParams& p) { p.sni = "node\xE2\x80\xAF"; }, false},
    {"sni U+205F", [](StrictParams& p) { p.sni = "node\xE2\x81\x9F"; }, false},
    {"sni U+3000", [](StrictParams& p) { p.sni = "node\xE3\x80\x80"; }, false},
    {"sni U+200B", [](StrictParams& p) { p.sni = "node\xE2\x80\x8B"; }, true},
    {"sni non-ASCII letters", [](StrictParams& p) { p.sni = "\xC3\xA9xample.\xE4\xB8\xAD"; }, true},
};

TEST(StrictConfig, ParameterChecks) {
  for (const CheckCase& c : kChecks) {
    // Each case starts from a fresh valid set, so changes do not add up from one case to the next.
    StrictParams p = session_params();
    c.change(p);
    Result<nlohmann::json> doc = build_strict_config(p);
    if (c.accepted) {
      // The error text is read only when the expectation fails, which is when the result does hold
      // an error.
      EXPECT_TRUE(doc.has_value()) << c.name << ": " << doc.error();
    } else {
      ASSERT_FALSE(doc.has_value()) << c.name;
      // The wording is spelled out to pin the message itself; a comparison with kInvalid would
      // follow the constant wherever it went.
      EXPECT_EQ(doc.error(), "Invalid strict tunnel parameters") << c.name;
    }
  }
}

TEST(StrictConfig, PortTextGoesThroughTheAddressParser) {
  struct Case {
    std::string ports;
    // On success the range is written as first:last, so 443 becomes 443:443. Port 0, a port above
    // 65535, a reversed range, a third number or a leading space gives the port message, not the
    // general one about parameters.
    std::string result;  // the "server_ports" entry, or the failure text
  } cases[] = {
      {"443", "443:443"},  {"65535", "65535:65535"},  {"20000:50000", "20000:50000"},
      {"", kBadPort},      {"0", kBadPort},           {"0:10", kBadPort},
      {"65536", kBadPort}, {"50000:20000", kBadPort}, {"80:90:100", kBadPort},
      {" 443", kBadPort},
  };
  for (const auto& c : cases) {
    // An IPv6 address has colons of its own, so each port text is tried with both families; the
    // outcome must be the same.
    for (std::string_view node : {"203.0.113.7", "2001:db8::1"}) {
      StrictParams p = session_params();
      p.ports = c.ports;
      p.server_ip = ip(node);
      Result<nlohmann::json> doc = build_strict_config(p);
      // The at calls throw on a missing key or index, so a document of another shape fails the
      // test.
      std::string got = doc ? doc->at("outbounds").at(0).at("server_ports").at(0).get<std::string>()
                            : doc.error();
      EXPECT_EQ(got, c.result) << "[" << c.ports << "] at " << node;
    }
  }
}

// Both the node address and the port text are wrong here, so the message returned shows which
// check comes first.
TEST(StrictConfig, ParameterChecksComeBeforeThePortText) {
  StrictParams p = session_params();
  p.server_ip = ip("127.0.0.1");
  p.ports = "0";
  ASSERT_FALSE(build_strict_config(p).has_value());
  EXPECT_EQ(build_strict_config(p).error(), kInvalid);
}

}  // namespace
}  // namespace kiv
