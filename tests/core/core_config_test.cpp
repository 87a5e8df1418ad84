/*
 * Checks the JSON configuration that build_core_config makes of a session in the modes "rule",
 * "global" and "strict". Many tests go through build_text, which builds the document and turns it
 * into text, with a fake resolver that gives set answers and records the names asked. Rule and
 * global are compared as whole texts with the documents spelled out here, strict with what
 * build_strict_config makes of the same values. The others read single fields or check which
 * inputs end the build, and with what message.
 */
#include "core/core_config.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dns_server_names.h"
#include "core/node_address.h"
#include "core/strict_config.h"
#include "fake_name_resolver.h"
#include "records/server_address.h"

namespace kiv {
namespace {

using testing::FakeNameResolver;
using testing::ip;
using testing::v4;

// Strict accepts these 48 characters, while it refuses "short". The value is also written out in
// kRuleSinglePort, so the two have to change together.
const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef";

Session session_for(std::string server) {
  Session s;
  s.account.display_name = "someone";
  s.connection.server = std::move(server);
  s.connection.auth = "tunnel-pass";
  s.connection.tls.sni = "node.example";
  s.connection.node_id = "n1";
  s.connection.config_version = 7;
  return s;
}

// node.example resolves to an IPv6 address first, then the IPv4 one used.
FakeNameResolver node_resolver() {
  return FakeNameResolver({{ip("2001:db8::5"), v4(203, 0, 113, 7)}});
}

// Fills in the two DNS server names, which come from functions. It runs while the constants below
// are initialised, before main, so those functions cannot count on globals of another source file
// being ready.
std::string names(std::string text) {
  auto put = [&](std::string_view mark, std::string_view value) {
    // Replaces the first occurrence; each mark stands once in a document. For an absent mark find
    // returns npos, and replace then throws std::out_of_range.
    text.replace(text.find(mark), mark.size(), value);
  };
  put("@CN@", cn_dns_server_name());
  put("@REMOTE@", remote_dns_server_name());
  return text;
}

// "rule", node.example:443 resolved to 203.0.113.7, controller on 9090.
const std::string kRuleSinglePort = names(
    R"({"dns":{"final":"remote-dns","rules":[{"action":"route","clash_mode":"Global","server":"remote-dns"},{"action":"route","clash_mode":"Rule","rule_set":"geosite-cn","server":"cn-dns"}],"servers":[{"server":"223.5.5.5","server_port":853,"tag":"cn-dns","tls":{"enabled":true,"server_name":"@CN@"},"type":"tls"},{"detour":"proxy","server":"1.1.1.1","server_port":853,"tag":"remote-dns","tls":{"enabled":true,"server_name":"@REMOTE@"},"type":"tls"}],"strategy":"ipv4_only"},"experimental":{"clash_api":{"default_mode":"Rule","external_controller":"127.0.0.1:9090","secret":"0123456789abcdef0123456789abcdef0123456789abcdef"}},"inbounds":[{"address":["172.19.0.1/30"],"auto_route":true,"interface_name":"KivHysteria","mtu":1400,"route_exclude_address":["203.0.113.7/32"],"stack":"system","strict_route":true,"tag":"tun-in","type":"tun"}],"log":{"level":"warn","output":""},"outbounds":[{"domain_resolver":"cn-dns","hop_interval":"30s","password":"tunnel-pass","server":"203.0.113.7","server_ports":["443:443"],"tag":"proxy","tls":{"enabled":true,"server_name":"node.example"},"type":"hysteria2"},{"tag":"direct","type":"direct"}],"route":{"auto_detect_interface":true,"default_domain_resolver":"remote-dns","final":"proxy","rule_set":[{"format":"binary","path":"/opt/kiv/rules/geosite-cn.srs","tag":"geosite-cn","type":"local"},{"format":"binary","path":"/opt/kiv/rules/geoip-cn.srs","tag":"geoip-cn","type":"local"}],"rules":[{"action":"reject","inbound":["tun-in"],"ip_cidr":["172.19.0.2/32"],"method":"drop","network":["udp"],"port":[1900,5351]},{"action":"sniff"},{"action":"hijack-dns","protocol":"dns"},{"action":"route","ip_is_private":true,"outbound":"direct"},{"action":"route","clash_mode":"Global","outbound":"proxy"},{"action":"route","clash_mode":"Rule","outbound":"direct","rule_set":["geosite-cn","geoip-cn"]}]}})");

// "rule", [2001:db8::1]:20000-50000, controller on 1, with texts that need
// escaping: a password with a quotation mark, a backslash and a control
// character, Windows-style paths and a non-ASCII folder.
const std::string kRulePortRange = names(
    R"({"dns":{"final":"remote-dns","rules":[{"action":"route","clash_mode":"Global","server":"remote-dns"},{"action":"route","clash_mode":"Rule","rule_set":"geosite-cn","server":"cn-dns"}],"servers":[{"server":"223.5.5.5","server_port":853,"tag":"cn-dns","tls":{"enabled":true,"server_name":"@CN@"},"type":"tls"},{"detour":"proxy","server":"1.1.1.1","server_port":853,"tag":"remote-dns","tls":{"enabled":true,"server_name":"@REMOTE@"},"type":"tls"}],"strategy":"ipv4_only"},"experimental":{"clash_api":{"default_mode":"Rule","external_controller":"127.0.0.1:1","secret":"s\"\\"}},"inbounds":[{"address":["172.19.0.1/30"],"auto_route":true,"interface_name":"KivHysteria","mtu":1400,"route_exclude_address":["2001:db8::1/128"],"stack":"system","strict_route":true,"tag":"tun-in","type":"tun"}],"log":{"level":"warn","output":""},"outbounds":[{"domain_resolver":"cn-dns","hop_interval":"30s","password":"p\"w\\d\u0001\t\u001f","server":"2001:db8::1","server_ports":["20000:50000"],"tag":"proxy","tls":{"enabled":true,"server_name":""},"type":"hysteria2"},{"tag":"direct","type":"direct"}],"route":{"auto_detect_interface":true,"default_domain_resolver":"remote-dns","final":"proxy","rule_set":[{"format":"binary","path":"C:\\Program Files\\Kiv\\rules\\geosite-cn.srs","tag":"geosite-cn","type":"local"},{"format":"binary","path":"/home/用户/rules/geoip-cn.srs","tag":"geoip-cn","type":"local"}],"rules":[{"action":"reject","inbound":["tun-in"],"ip_cidr":["172.19.0.2/32"],"method":"drop","network":["udp"],"port":[1900,5351]},{"action":"sniff"},{"action":"hijack-dns","protocol":"dns"},{"action":"route","ip_is_private":true,"outbound":"direct"},{"action":"route","clash_mode":"Global","outbound":"proxy"},{"action":"route","clash_mode":"Rule","outbound":"direct","rule_set":["geosite-cn","geoip-cn"]}]}})");

// Derives the global document from the rule one, so the two cannot drift apart. The search text
// has to match the compact output exactly, with no space after the colon, or replace throws.
std::string with_default_mode(std::string doc, std::string_view mode) {
  const std::string rule = R"("default_mode":"Rule")";
  doc.replace(doc.find(rule), rule.size(), R"("default_mode":")" + std::string(mode) + "\"");
  return doc;
}

// Builds and serialises in one step and passes on the build's error text. The default port and
// secret and the two fixed paths are those written in kRuleSinglePort, so changing one here breaks
// the comparisons with it.
Result<std::string> build_text(const Session& session, std::string_view mode,
                               const NameResolver& resolver, std::uint16_t port = 9090,
                               std::string_view secret = kSecret) {
  Result<nlohmann::json> doc =
      build_core_config(session, mode, port, secret, "/opt/kiv/rules/geosite-cn.srs",
                        "/opt/kiv/rules/geoip-cn.srs", resolver);
  if (!doc)
    return fail(doc.error());
  return core_config_text(*doc);
}

TEST(CoreConfig, RuleDocumentForASinglePort) {
  FakeNameResolver resolver = node_resolver();
  // A lone port becomes a range with equal ends: "node.example:443" comes out as
  // "server_ports":["443:443"].
  Result<std::string> text = build_text(session_for("node.example:443"), "rule", resolver);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, kRuleSinglePort);
  EXPECT_EQ(resolver.asked(), std::vector<std::string>{"node.example"});
}

TEST(CoreConfig, RuleDocumentForAPortRangeWithEscapes) {
  Session s = session_for("[2001:db8::1]:20000-50000");
  s.connection.auth = "p\"w\\d\x01\t\x1f";
  s.connection.tls.sni = "";  // not checked in this mode
  FakeNameResolver resolver;
  Result<nlohmann::json> doc =
      build_core_config(s, "rule", 1, "s\"\\", "C:\\Program Files\\Kiv\\rules\\geosite-cn.srs",
                        "/home/\xE7\x94\xA8\xE6\x88\xB7/rules/geoip-cn.srs", resolver);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(core_config_text(*doc), kRulePortRange);
  EXPECT_TRUE(resolver.asked().empty());  // an IP literal needs no lookup
}

TEST(CoreConfig, GlobalDiffersOnlyInTheStartingMode) {
  FakeNameResolver resolver = node_resolver();
  // The mode changes default_mode and nothing else, because each document already carries the
  // rules for both modes, marked with clash_mode "Global" or "Rule".
  Result<std::string> text = build_text(session_for("node.example:443"), "global", resolver);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, with_default_mode(kRuleSinglePort, "Global"));
}

// Mode names are matched exactly: "Global" with a capital and "strict " with a trailing space are
// unknown, and an unknown mode is no error but builds the rule document.
TEST(CoreConfig, EveryOtherModeStartsInRule) {
  for (std::string_view mode : {"", "Global", "GLOBAL", "Strict", "strict ", "direct"}) {
    FakeNameResolver resolver = node_resolver();
    Result<std::string> text = build_text(session_for("node.example:443"), mode, resolver);
    ASSERT_TRUE(text.has_value()) << mode;
    EXPECT_EQ(*text, kRuleSinglePort) << "[" << mode << "]";
  }
}

// Follows the server text into three fields of the document. The port comes after the last colon,
// so "2001:db8::1:443" without brackets is address 2001:db8::1 and port 443. Values are rewritten
// in plain form: "+0443" becomes 443, and 2001:0DB8::0001 becomes 2001:db8::1.
TEST(CoreConfig, NodeAddressInTheDocument) {
  struct Case {
    std::string server;
    IpAddress resolved;  // what node.example resolves to
    std::string ip_text;
    std::string exclude;
    std::string ports;
  } cases[] = {
      {"203.0.113.7:443", v4(0, 0, 0, 0), "203.0.113.7", "203.0.113.7/32", "443:443"},
      {"node.example:443-443", v4(198, 51, 100, 2), "198.51.100.2", "198.51.100.2/32", "443:443"},
      {"node.example:+0443", v4(198, 51, 100, 2), "198.51.100.2", "198.51.100.2/32", "443:443"},
      {"node.example:20000-50000", v4(198, 51, 100, 2), "198.51.100.2", "198.51.100.2/32",
       "20000:50000"},
      {"node.example:443", ip("2001:db8:0:0:0:0:0:9"), "2001:db8::9", "2001:db8::9/128", "443:443"},
      {"2001:db8::1:443", v4(0, 0, 0, 0), "2001:db8::1", "2001:db8::1/128", "443:443"},
      {"[::ffff:192.0.2.1]:443", v4(0, 0, 0, 0), "::ffff:192.0.2.1", "::ffff:192.0.2.1/128",
       "443:443"},
      {"[2001:0DB8::0001]:443", v4(0, 0, 0, 0), "2001:db8::1", "2001:db8::1/128", "443:443"},
  };
  for (const auto& c : cases) {
    FakeNameResolver resolver({{c.resolved}});
    Result<nlohmann::json> doc =
        build_core_config(session_for(c.server), "rule", 9090, kSecret, "a", "b", resolver);
    ASSERT_TRUE(doc.has_value()) << c.server << ": " << doc.error();
    const nlohmann::json& node = doc->at("outbounds").at(0);
    EXPECT_EQ(node.at("server"), c.ip_text) << c.server;
    EXPECT_EQ(node.at("server_ports"), nlohmann::json::array({c.ports})) << c.server;
    EXPECT_EQ(doc->at("inbounds").at(0).at("route_exclude_address"),
              nlohmann::json::array({c.exclude}))
        << c.server;
  }
}

TEST(CoreConfig, ControllerAddressAndSecret) {
  FakeNameResolver resolver = node_resolver();
  Result<nlohmann::json> doc =
      build_core_config(session_for("node.example:443"), "rule", 65535, "", "a", "b", resolver);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->at("experimental").at("clash_api").at("external_controller"), "127.0.0.1:65535");
  EXPECT_EQ(doc->at("experimental").at("clash_api").at("secret"), "");
}

// The server text is parsed before the lookup, in strict as in the other modes, so a bad address
// or port ends the build without a question to the resolver.
TEST(CoreConfig, FailuresEndTheBuild) {
  struct Case {
    const char* name;
    std::string server;
    std::string mode;
    Result<std::vector<IpAddress>> answer;
    // The resolver's own wording is dropped: "SERVFAIL" comes out as NODE_UNRESOLVED_TEXT, the
    // same as a lookup that succeeds with an empty list.
    std::string message;
    bool looked_up;
  } cases[] = {
      {"no port",
       "node.example",
       "rule",
       {{v4(1, 2, 3, 4)}},
       std::string(NODE_ADDRESS_INVALID_TEXT),
       false},
      {"no port, strict",
       "node.example",
       "strict",
       {{v4(1, 2, 3, 4)}},
       std::string(NODE_ADDRESS_INVALID_TEXT),
       false},
      {"bad port",
       "node.example:0",
       "global",
       {{v4(1, 2, 3, 4)}},
       std::string(NODE_PORT_INVALID_TEXT),
       false},
      {"lookup fails", "node.example:443", "rule", fail("SERVFAIL"),
       std::string(NODE_UNRESOLVED_TEXT), true},
      {"no address", "node.example:443", "strict", std::vector<IpAddress>{},
       std::string(NODE_UNRESOLVED_TEXT), true},
  };
  for (const auto& c : cases) {
    FakeNameResolver resolver(c.answer);
    Result<std::string> text = build_text(session_for(c.server), c.mode, resolver);
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error(), c.message) << c.name;
    EXPECT_EQ(resolver.asked().empty(), !c.looked_up) << c.name;
  }
}

TEST(CoreConfig, RuleSetPathThatIsNotUtf8) {
  for (bool bad_geosite : {true, false}) {
    FakeNameResolver resolver = node_resolver();
    // The byte 0xFF occurs in no UTF-8 text. A path with it ends the build, since a replaced
    // character would name another file; a password with it is written with U+FFFD, as the next
    // test shows.
    std::filesystem::path bad = "/opt/kiv/\xFF/rules.srs";
    Result<nlohmann::json> doc =
        build_core_config(session_for("node.example:443"), "rule", 9090, kSecret,
                          bad_geosite ? bad : "a", bad_geosite ? "b" : bad, resolver);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), RULE_SET_PATH_INVALID_TEXT);
  }
}

// Invalid UTF-8 in a stored text must not throw out of the writer.
TEST(CoreConfig, TextOfInvalidUtf8IsReplaced) {
  Session s = session_for("node.example:443");
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  s.connection.auth =
      "a\xFF"
      "b";
  FakeNameResolver resolver = node_resolver();
  Result<std::string> text = build_text(s, "rule", resolver);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"password\":\"a\xEF\xBF\xBD"
                       "b\""),
            std::string::npos);
}

TEST(CoreConfig, StrictHandsOverTheSessionValues) {
  for (std::string server : {"node.example:443", "node.example:20000-50000"}) {
    Session s = session_for(server);
    FakeNameResolver resolver = node_resolver();
    Result<std::string> text = build_text(s, "strict", resolver, 9090, kSecret);
    ASSERT_TRUE(text.has_value()) << text.error();
    // The expected text comes from build_strict_config itself, so this test covers the handing
    // over of values and not what a strict document contains. The server address is the IPv4 one
    // of the resolver's two.
    Result<nlohmann::json> expected =
        build_strict_config(StrictParams{.ports = parse_server_address(server)->ports,
                                         .password = "tunnel-pass",
                                         .sni = "node.example",
                                         .secret = kSecret,
                                         .controller_port = 9090,
                                         .server_ip = v4(203, 0, 113, 7)});
    EXPECT_EQ(*text, core_config_text(*expected)) << server;
  }
}

// The same values have to build in rule and global and fail in strict, which shows that the
// refusal comes from strict's own checks and not from shared ones.
TEST(CoreConfig, StrictChecksWhatRuleAndGlobalLetThrough) {
  struct Case {
    const char* name;
    // Takes the resolved address as well as the session, since the loopback row spoils what the
    // resolver will return and leaves the session alone.
    void (*change)(Session&, IpAddress&);
  } cases[] = {
      {"empty password", [](Session& s, IpAddress&) { s.connection.auth.clear(); }},
      {"empty sni", [](Session& s, IpAddress&) { s.connection.tls.sni.clear(); }},
      {"loopback node", [](Session&, IpAddress& a) { a = v4(127, 0, 0, 1); }},
  };
  for (const auto& c : cases) {
    Session s = session_for("node.example:443");
    IpAddress node = v4(203, 0, 113, 7);
    c.change(s, node);
    for (std::string_view mode : {"rule", "global"}) {
      FakeNameResolver resolver({{node}});
      EXPECT_TRUE(build_text(s, mode, resolver).has_value()) << c.name << " in " << mode;
    }
    FakeNameResolver resolver({{node}});
    Result<std::string> strict = build_text(s, "strict", resolver);
    ASSERT_FALSE(strict.has_value()) << c.name;
    EXPECT_EQ(strict.error(), INVALID_STRICT_PARAMS_TEXT) << c.name;
  }
  // A short secret is refused in strict only.
  FakeNameResolver resolver = node_resolver();
  // Apart from the secret this is the strict build that succeeds in
  // StrictHandsOverTheSessionValues.
  EXPECT_EQ(build_text(session_for("node.example:443"), "strict", resolver, 9090, "short").error(),
            INVALID_STRICT_PARAMS_TEXT);
}

}  // namespace
}  // namespace kiv
