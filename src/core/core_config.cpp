/*
 * Turns a saved session into the JSON document the core runs on. build_core_config parses the
 * server address, resolves its host to an IP address and then branches: strict mode goes to its
 * own builder, other modes to rule_document, which joins the DNS, tunnel, outbound and routing
 * sections. The sections refer to each other by tags such as "proxy", "direct", "cn-dns" and
 * "geosite-cn", so renaming one means changing every use. core_config_text then makes the text
 * from the finished document.
 */
#include "core/core_config.h"

#include <optional>

#include "common/utf8.h"
#include "core/core_config_parts.h"
#include "core/dns_server_names.h"
#include "core/ip_address.h"
#include "core/node_address.h"
#include "core/strict_config.h"
#include "records/server_address.h"

namespace kiv {
namespace {

using Json = nlohmann::json;

// The connection, mode and secret are borrowed, so this must not outlive the arguments of
// build_core_config; the paths and ports are owned copies.
struct RuleDocumentInputs {
  const Connection& connection;
  std::string_view mode;
  std::uint16_t controller_port;
  std::string_view controller_secret;
  std::string geosite_path;
  std::string geoip_path;
  std::string ports;
  IpAddress node_ip;
};

// The document holds text only; a path that is not UTF-8 cannot go in.
std::optional<std::string> path_text(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  // u8string() yields char8_t units, copied one by one into the char string that the JSON library
  // takes.
  std::string text(u8.begin(), u8.end());
  if (!utf8::is_valid(text))
    return std::nullopt;
  return text;
}

// Both modes are in the document, so switching through the controller needs no new one. In Rule
// mode names in geosite-cn go to cn-dns; names no rule matches fall to "final", remote-dns. Unlike
// remote-dns, cn-dns has no detour through the node.
Json dns_section() {
  Json cn_dns = {{"server", "223.5.5.5"},
                 {"server_port", 853},
                 {"tag", "cn-dns"},
                 {"tls", tls_block(cn_dns_server_name())},
                 {"type", "tls"}};
  Json rules = Json::array({
      {{"action", "route"}, {"clash_mode", "Global"}, {"server", "remote-dns"}},
      {{"action", "route"},
       {"clash_mode", "Rule"},
       {"rule_set", "geosite-cn"},
       {"server", "cn-dns"}},
  });
  return {{"final", "remote-dns"},
          {"rules", rules},
          {"servers", Json::array({cn_dns, remote_dns_server()})},
          {"strategy", "ipv4_only"}};
}

Json tun_inbound(const IpAddress& node_ip, const std::string& ip_text) {
  // Keeps traffic to the node itself out of the tunnel; otherwise the proxy's own packets would be
  // routed back into it. The prefix covers exactly one address: 32 bits for IPv4, 128 for IPv6.
  std::string prefix = ip_text + (std::holds_alternative<Ipv4Address>(node_ip) ? "/32" : "/128");
  return {{"address", Json::array({"172.19.0.1/30"})},
          {"auto_route", true},
          {"interface_name", "KivHysteria"},
          {"mtu", 1400},
          {"route_exclude_address", Json::array({prefix})},
          {"stack", "system"},
          {"strict_route", true},
          {"tag", "tun-in"},
          {"type", "tun"}};
}

Json outbounds(const RuleDocumentInputs& in, const std::string& ip_text) {
  // The server is given as an IP address, so TLS takes its name from the session's SNI instead. A
  // single port such as 443 is written "443:443", while a range passes unchanged.
  Json node = {{"domain_resolver", "cn-dns"},
               {"hop_interval", "30s"},
               {"password", in.connection.auth},
               {"server", ip_text},
               {"server_ports", Json::array({server_ports_entry(in.ports)})},
               {"tag", "proxy"},
               {"tls", tls_block(in.connection.tls.sni)},
               {"type", "hysteria2"}};
  Json direct = {{"tag", "direct"}, {"type", "direct"}};
  return Json::array({node, direct});
}

Json route_section(const RuleDocumentInputs& in) {
  // These tags are what the rules name; the geosite one is also used by the DNS section.
  Json rule_sets = Json::array({
      {{"format", "binary"}, {"path", in.geosite_path}, {"tag", "geosite-cn"}, {"type", "local"}},
      {{"format", "binary"}, {"path", in.geoip_path}, {"tag", "geoip-cn"}, {"type", "local"}},
  });
  // Order matters, as rules are tried from the top. Sniffing comes before the DNS rule because
  // that rule needs the detected protocol. Private addresses are sent direct before the mode
  // rules, so the local network stays reachable in Global mode too. In Rule mode a match in either
  // rule set goes direct, and what is left falls to "final", the proxy.
  Json rules = Json::array({
      {{"action", "reject"},
       {"inbound", Json::array({"tun-in"})},
       {"ip_cidr", Json::array({"172.19.0.2/32"})},
       {"method", "drop"},
       {"network", Json::array({"udp"})},
       {"port", Json::array({1900, 5351})}},
      {{"action", "sniff"}},
      {{"action", "hijack-dns"}, {"protocol", "dns"}},
      {{"action", "route"}, {"ip_is_private", true}, {"outbound", "direct"}},
      {{"action", "route"}, {"clash_mode", "Global"}, {"outbound", "proxy"}},
      {{"action", "route"},
       {"clash_mode", "Rule"},
       {"outbound", "direct"},
       {"rule_set", Json::array({"geosite-cn", "geoip-cn"})}},
  });
  return {{"auto_detect_interface", true},
          {"default_domain_resolver", "remote-dns"},
          {"final", "proxy"},
          {"rule_set", rule_sets},
          {"rules", rules}};
}

Json rule_document(const RuleDocumentInputs& in) {
  // Formatted once, so the address excluded from the tunnel and the address the proxy dials are
  // the same text.
  std::string ip_text = ip_address_text(in.node_ip);
  // Uses the same mapping as switch_core_mode: a mode other than global starts as "Rule".
  Json clash_api = {{"default_mode", in.mode == route_mode::kGlobal ? "Global" : "Rule"},
                    {"external_controller", "127.0.0.1:" + std::to_string(in.controller_port)},
                    {"secret", in.controller_secret}};
  return {{"dns", dns_section()},
          {"experimental", {{"clash_api", clash_api}}},
          {"inbounds", Json::array({tun_inbound(in.node_ip, ip_text)})},
          {"log", {{"level", "warn"}, {"output", ""}}},
          {"outbounds", outbounds(in, ip_text)},
          {"route", route_section(in)}};
}

}  // namespace

Result<nlohmann::json> build_core_config(const Session& session, std::string_view mode,
                                         std::uint16_t controller_port,
                                         std::string_view controller_secret,
                                         const std::filesystem::path& geosite_path,
                                         const std::filesystem::path& geoip_path,
                                         const NameResolver& resolver) {
  const Connection& connection = session.connection;
  Result<ServerAddress> address = parse_server_address(connection.server);
  if (!address)
    return fail(address.error());
  // Only the resolved address enters the document, so a later change of the host's DNS record has
  // no effect until the document is built again.
  Result<IpAddress> node_ip = resolve_node_address(address->host, resolver);
  if (!node_ip)
    return fail(node_ip.error());

  // Branches before the rule-set paths are looked at, so a path that is not UTF-8 does not stop
  // strict mode.
  if (mode == route_mode::kStrict) {
    return build_strict_config(StrictParams{.ports = address->ports,
                                            .password = connection.auth,
                                            .sni = connection.tls.sni,
                                            .secret = std::string(controller_secret),
                                            .controller_port = controller_port,
                                            .server_ip = *node_ip});
  }

  std::optional<std::string> geosite = path_text(geosite_path);
  std::optional<std::string> geoip = path_text(geoip_path);
  if (!geosite || !geoip)
    return fail(std::string(RULE_SET_PATH_INVALID_TEXT));
  return rule_document(RuleDocumentInputs{.connection = connection,
                                          .mode = mode,
                                          .controller_port = controller_port,
                                          .controller_secret = controller_secret,
                                          .geosite_path = std::move(*geosite),
                                          .geoip_path = std::move(*geoip),
                                          .ports = address->ports,
                                          .node_ip = *node_ip});
}

// Sorted keys come from nlohmann::json keeping objects in a std::map; with ordered_json they would
// follow insertion order. The -1 turns off indentation, and `false` leaves non-ASCII characters
// unescaped.
std::string core_config_text(const nlohmann::json& document) {
  // Only texts from outside (password, names) can hold invalid UTF-8; those
  // bytes become U+FFFD instead of throwing.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kiv
