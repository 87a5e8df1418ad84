#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// "https://" DOWNLOAD_HOST "/": the download site's root page.
std::string download_site_root();

// What the WHATWG URL Standard's parser makes of an https address, as far as
// the download check needs it.
struct HttpsUrl {
  bool has_credentials = false;       // a user name or a password
  std::string host;                   // domain to ASCII, or a dotted IPv4 address
  std::optional<std::uint16_t> port;  // none also when 443 was written
  std::string path;                   // serialised, always starting with "/"
  bool has_query = false;             // a lone "?" counts
  bool has_fragment = false;          // a lone "#" counts

  // The serialised address without query and fragment.
  std::string href() const;
};

// Nothing when the text is not an absolute https URL (another scheme, or
// one the parser refuses). Bracketed IPv6 hosts are refused as well: no
// download host can be one.
std::optional<HttpsUrl> parse_https_url(std::string_view text);

// An address on the download site: https, the host exactly `host`, no user,
// password, port, query or fragment; any path. Answers the parser's
// serialised address, which is what must be opened: the parser drops tabs,
// line breaks and outer control characters, so the raw text can differ from
// what was checked.
std::optional<std::string> checked_download_url(std::string_view text, std::string_view host);
// On DOWNLOAD_HOST.
std::optional<std::string> checked_download_url(std::string_view text);

}  // namespace kiv
