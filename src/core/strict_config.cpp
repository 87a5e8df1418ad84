/*
 * Builds the core's JSON document for the strict mode from checked parameters. The value checks
 * come first and share one error text; the ports then go through the server-address parser, whose
 * own error is passed on. The document is assembled last, and it relies on those checks without
 * repeating them.
 */
#include "core/strict_config.h"

#include <algorithm>

#include "common/text.h"
#include "common/utf8.h"
#include "core/core_config_parts.h"
#include "records/answer_bounds.h"
#include "records/server_address.h"

namespace kiv {
namespace {

using Json = nlohmann::json;

// Unspecified, multicast and loopback nodes are refused; nothing else is.
bool usable_server_ip(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    const auto& o = v4->octets;
    bool unspecified = o == std::array<std::uint8_t, 4>{};
    return !unspecified && !(o[0] >= 224 && o[0] <= 239) && o[0] != 127;
  }
  const auto& b = std::get<Ipv6Address>(address).bytes;
  // Looks at the first 15 bytes only, so the last byte separates :: (0) from ::1 (1).
  bool head_zero = std::all_of(b.begin(), b.end() - 1, [](std::uint8_t x) { return x == 0; });
  bool unspecified = head_zero && b[15] == 0;
  bool loopback = head_zero && b[15] == 1;
  return !unspecified && !loopback && b[0] != 0xff;
}

// The limit counts bytes, not characters. The callback returns nothing, so a control or whitespace
// character clears the flag and the walk goes on.
bool usable_sni(std::string_view sni) {
  if (sni.empty() || sni.size() > kMaxServerNameBytes)
    return false;
  bool usable = true;
  utf8::for_each_code_point(sni, [&](char32_t cp, std::size_t, std::size_t) {
    bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    if (control || is_unicode_whitespace(cp))
      usable = false;
  });
  return usable;
}

// Both bounds are inclusive and count bytes: a 16-byte secret passes, a 15-byte one does not.
bool in_length(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max;
}

bool usable_params(const StrictParams& p) {
  return usable_server_ip(p.server_ip) && p.controller_port != 0 && in_length(p.secret, 16, 256) &&
         in_length(p.password, 1, 4096) && usable_sni(p.sni);
}

// The port text goes through the same parser as a node's server text.
Status check_ports(const StrictParams& p, const std::string& ip_text) {
  // The brackets keep an IPv6 address's own colons apart from the one before the port.
  std::string host =
      std::holds_alternative<Ipv6Address>(p.server_ip) ? "[" + ip_text + "]" : ip_text;
  std::string ports = p.ports;
  // The parser is given a range with a dash, so "20000:50000" is checked as "20000-50000". Only
  // this copy changes; the document is built from the original text.
  std::replace(ports.begin(), ports.end(), ':', '-');
  Result<ServerAddress> parsed = parse_server_address(host + ":" + ports);
  if (!parsed)
    return fail(parsed.error());
  return {};
}

Json strict_document(const StrictParams& p, const std::string& ip_text) {
  Json tun = {{"address", Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"})},
              {"auto_route", true},
              {"interface_name", "KivHysteria"},
              {"mtu", 1400},
              {"stack", "system"},
              {"strict_route", true},
              {"tag", "tun-in"},
              {"type", "tun"}};
  Json node = {
      {"hop_interval", "30s"}, {"password", p.password},
      {"server", ip_text},     {"server_ports", Json::array({server_ports_entry(p.ports)})},
      {"tag", "proxy"},        {"tls", tls_block(p.sni)},
      {"type", "hysteria2"}};
  // The order matters: sniffing comes first so that the DNS rule can match on the protocol, and
  // DNS is hijacked before the last rule could reject a query sent to a private address.
  Json rules = Json::array({
      {{"action", "sniff"}},
      {{"action", "hijack-dns"}, {"protocol", "dns"}},
      {{"action", "reject"}, {"ip_is_private", true}},
  });
  // The route's final "proxy" must stay equal to the node's tag above. The node is the only
  // outbound, so traffic that no rule takes leaves through it.
  return {
      {"dns", {{"final", "remote-dns"}, {"servers", Json::array({remote_dns_server()})}}},
      {"experimental",
       {{"clash_api",
         {{"default_mode", "Global"},
          {"external_controller", "127.0.0.1:" + std::to_string(p.controller_port)},
          {"secret", p.secret}}}}},
      {"inbounds", Json::array({tun})},
      {"log", {{"level", "warn"}}},
      {"outbounds", Json::array({node})},
      {"route",
       {{"auto_detect_interface", true},
        {"default_domain_resolver", "remote-dns"},
        {"final", "proxy"},
        {"rules", rules}}},
  };
}

}  // namespace

Result<nlohmann::json> build_strict_config(const StrictParams& params) {
  if (!usable_params(params))
    return fail(std::string(INVALID_STRICT_PARAMS_TEXT));
  std::string ip_text = ip_address_text(params.server_ip);
  if (Status ports = check_ports(params, ip_text); !ports)
    return fail(ports.error());
  return strict_document(params, ip_text);
}

}  // namespace kiv
