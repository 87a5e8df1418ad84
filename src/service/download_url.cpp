/*
 * Parses an https address into host, port and path, and accepts it as a download address only if
 * it is a plain address on the expected host. The text is cleaned and then consumed from the left:
 * scheme, authority, path. Credentials, a query or a fragment do not stop the parser, which only
 * flags them; the check at the end refuses them. The answer is rebuilt from the parsed parts, so
 * the caller gets the address that was checked and not the text that came in.
 */
#include "service/download_url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/utf8.h"
#include "service/build_settings.h"

// The subset of the WHATWG URL parser that an https address without a base
// goes through: input clean-up, scheme, authority with user information,
// host (percent-decoding, domain to ASCII by UTS #46, IPv4 numbers), port,
// path with dot segments, and whether a query or fragment follows.

namespace kiv {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The caller must have checked the character with is_ascii_hex; 'F' gives 5 + 10 = 15, while other
// letters would give meaningless values.
int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// wherever they are.
std::string clean_input(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
  // stripped like controls.
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && outer(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && outer(text.back()))
    text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r')
      out += c;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands, so "%4" and "%zz" stay. Decoding
    // is a single pass: "%2541" becomes "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_domain_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f)
    return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// There is at least one part even for empty text, so callers may use back() unchecked. "a.b."
// gives "a", "b" and an empty part. The parts are views into the caller's text, which must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos)
      return parts;
    text.remove_prefix(dot + 1);
  }
}

// Domain to ASCII by UTS #46 (non-transitional), as the URL Standard asks.
// An ASCII domain without Punycode labels maps to its lower case.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A label starting with "xn--" is ASCII already but still has to be validated, so it takes the
  // library path.
  bool punycode = std::ranges::any_of(split_dots(domain), [](std::string_view label) {
    return label.size() >= 4 && equals_ascii_ci(label.substr(0, 4), "xn--");
  });
  if (ascii && !punycode) {
    std::string lower = domain;
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    return lower;
  }
  char* mapped = nullptr;
  // Percent-decoding can yield bytes that are not UTF-8 even from valid text, hence the lossy
  // decoding. The caller has already refused NUL bytes, so none can cut the C string short.
  int rc = idn2_to_ascii_8z(utf8::decode_lossy(domain).c_str(), &mapped,
                            IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Ownership is taken before the result is checked, so the buffer is released on the failure path
  // too.
  std::unique_ptr<char, decltype(&idn2_free)> owned(mapped, &idn2_free);
  if (rc != IDN2_OK || mapped == nullptr)
    return std::nullopt;
  return std::string(mapped);
}

// The URL Standard's IPv4 number: hexadecimal after "0x", octal after a
// leading zero, else decimal. Values past 32 bits only need to fail later.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  int radix = 10;
  // "0x" alone leaves no digits and counts as 0. "08" is read as octal and fails on the digit 8,
  // while a single "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    else if (radix != 16 && is_ascii_digit(c) && c - '0' < radix)
      digit = c - '0';
    if (digit < 0)
      return std::nullopt;
    // The cap keeps long digit runs from wrapping round to a small number: 2^40 times 16 still
    // fits 64 bits, and a capped value exceeds the largest limit in parse_ipv4, 2^32.
    value = std::min<std::uint64_t>(value * static_cast<unsigned>(radix) + digit, 1ull << 40);
  }
  return value;
}

// Decides whether the host must be an IPv4 address. "example.1" does end in a number, so it goes
// to parse_ipv4 and is refused there instead of passing as a domain. One trailing dot is ignored.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit))
    return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), is_ascii_hex);
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  // The shifts below rely on there being one to four numbers.
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  // The last number fills all the bytes the others leave. For "127.1" the limit is 2^24, and the
  // address becomes 127 * 2^24 + 1, written as 127.0.0.1.
  std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit)
    return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty())
      out += '.';
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input) {
  // An IPv6 literal: never a download host (see the header).
  if (input.starts_with('['))
    return std::nullopt;
  // Decoding comes before the check, so that an escaped delimiter such as "%2F" is refused like a
  // plain one.
  std::string domain = percent_decode(input);
  if (std::ranges::any_of(domain, is_forbidden_domain_byte))
    return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  // The check is repeated because the mapping can turn other characters into ASCII ones,
  // delimiters included.
  if (!ascii || ascii->empty() || std::ranges::any_of(*ascii, is_forbidden_domain_byte))
    return std::nullopt;
  // The mapped form is tested, so digits that only become ASCII through the mapping are recognised
  // as well.
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ascii;
}

// The path percent-encode set as the parsers in use apply it ("^" stays).
bool in_path_encode_set(unsigned char c) {
  // "%" is not in the set, so escapes already present stay as they are: "%20" does not become
  // "%2520".
  if (c < 0x20 || c > 0x7e)
    return true;
  return std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

void percent_encode_path_byte(std::string& out, char c) {
  auto u = static_cast<unsigned char>(c);
  if (!in_path_encode_set(u)) {
    out += c;
    return;
  }
  // Each byte is escaped by itself: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
  constexpr std::string_view kHex = "0123456789ABCDEF";
  out += '%';
  out += kHex[u >> 4];
  out += kHex[u & 0xf];
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ascii_ci(s, "%2e");
}

// The escaped spellings count as dots too; otherwise "%2e%2e" would stay in the path as an
// ordinary segment.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// The path state of a special URL, from just after the host (and port).
std::string parse_path(std::string_view input) {
  // Each segment is written with its own slash at the end, so one leading slash is dropped here.
  // Empty input still gives one empty segment and thus "/".
  if (!input.empty() && is_slash(input.front()))
    input.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  // The loop goes one step past the last character to close the final segment; at_end is tested
  // first, so input[i] is not read there.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    bool at_end = i == input.size();
    if (at_end || is_slash(input[i])) {
      if (is_double_dot(buffer)) {
        // At the root there is nothing to remove, so "/../b" gives "/b".
        if (!segments.empty())
          segments.pop_back();
        // A final dot segment leaves a trailing slash: "/a/.." gives "/" and "/a/." gives "/a/".
        if (at_end)
          segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (at_end)
          segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
    } else {
      percent_encode_path_byte(buffer, input[i]);
    }
  }
  std::string path;
  for (const std::string& segment : segments)
    path += "/" + segment;
  return path;
}

}  // namespace

std::string download_site_root() {
  return "https://" + std::string(DOWNLOAD_HOST) + "/";
}

std::string HttpsUrl::href() const {
  std::string out = "https://" + host;
  // Two appends: GCC 12's optimiser warns (-Wrestrict) on ":" + a string.
  if (port) {
    // The parser leaves out port 443, so a port that is present here differs from the default.
    out += ':';
    out += std::to_string(*port);
  }
  return out + path;
}

std::optional<HttpsUrl> parse_https_url(std::string_view text) {
  if (!utf8::is_valid(text))
    return std::nullopt;
  const std::string input = clean_input(text);
  std::string_view rest = input;

  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0]))
    return std::nullopt;
  std::string_view scheme = rest.substr(0, colon);
  if (!equals_ascii_ci(scheme, "https"))
    return std::nullopt;
  rest.remove_prefix(colon + 1);
  // Any mix of slashes and backslashes leads to the authority.
  while (!rest.empty() && is_slash(rest.front()))
    rest.remove_prefix(1);

  HttpsUrl url;
  std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority.size());
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    // A second "@" becomes part of the user information itself.
    url.has_credentials = !(userinfo.empty() || userinfo == ":");
    authority.remove_prefix(at + 1);
    if (authority.empty())
      return std::nullopt;
  }

  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  // Colons inside brackets belong to the host and must not start the port. Outside them the first
  // colon counts, so "host:80:90" leaves "80:90" as the port and fails the digit check.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[')
      in_brackets = true;
    else if (authority[i] == ']')
      in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  if (host_text.empty())
    return std::nullopt;
  auto host = parse_host(host_text);
  if (!host)
    return std::nullopt;
  url.host = std::move(*host);

  if (port_text && !port_text->empty()) {
    if (!std::ranges::all_of(*port_text, is_ascii_digit))
      return std::nullopt;
    std::uint32_t port = 0;
    for (char c : *port_text) {
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the sum within 32 bits, however many digits follow.
      if (port > 65535)
        return std::nullopt;
    }
    if (port != 443)
      url.port = static_cast<std::uint16_t>(port);
  }

  std::size_t path_end = rest.find_first_of("?#");
  url.path = parse_path(rest.substr(0, path_end));
  if (path_end != std::string_view::npos) {
    // Whichever mark comes first decides: "/a#b?c" has only a fragment, "/a?b#c" has both. A bare
    // "?" with nothing after it still counts as a query.
    url.has_query = rest[path_end] == '?';
    url.has_fragment = rest.find('#', path_end) != std::string_view::npos;
  }
  return url;
}

std::optional<std::string> checked_download_url(std::string_view text, std::string_view host) {
  auto url = parse_https_url(text);
  if (!url || url->host != host || url->has_credentials || url->port || url->has_query ||
      url->has_fragment) {
    return std::nullopt;
  }
  return url->href();
}

std::optional<std::string> checked_download_url(std::string_view text) {
  return checked_download_url(text, DOWNLOAD_HOST);
}

}  // namespace kiv
