/*
 * Turns address text into bytes and back. Parsing tries dotted decimal first and then IPv6, whose
 * groups are gathered on each side of "::" before the gap is filled with zeros; an IPv6 text may
 * end in dotted decimal, which goes through the same IPv4 parser. Formatting picks the form by the
 * alternative the variant holds. Nothing here keeps state, and refused text gives nullopt rather
 * than a partial address.
 */
#include "core/ip_address.h"

#include <cstddef>
#include <vector>

namespace kiv {
namespace {

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  Ipv4Address address;
  std::size_t part = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find('.', pos);
    std::string_view digits = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    // A fifth part is refused here, before it could be written past the four octets. The empty
    // check refuses "1..2" and a trailing dot.
    if (part == 4 || digits.empty() || digits.size() > 3)
      return std::nullopt;
    // "010" would read as octal to some parsers; refuse it as others do.
    if (digits.size() > 1 && digits.front() == '0')
      return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9')
        return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
      return std::nullopt;
    address.octets[part++] = static_cast<std::uint8_t>(value);
    if (end == std::string_view::npos)
      break;
    // At most text.size(), where substr still works and yields the empty piece refused above.
    pos = end + 1;
  }
  if (part != 4)
    return std::nullopt;
  return address;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Colon-separated groups of one to four hex digits; the last one may be an
// IPv4 address standing for two groups when `ipv4_tail` allows it.
bool parse_groups(std::string_view text, bool ipv4_tail, std::vector<std::uint16_t>& groups) {
  // Empty text is the bare side of a "::" at the edge, as in "::1"; without a gap, the caller's
  // count of eight refuses it.
  if (text.empty())
    return true;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find(':', pos);
    std::string_view piece = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos && ipv4_tail && piece.find('.') != std::string_view::npos) {
      std::optional<Ipv4Address> v4 = parse_ipv4(piece);
      if (!v4)
        return false;
      groups.push_back(static_cast<std::uint16_t>(v4->octets[0] << 8 | v4->octets[1]));
      groups.push_back(static_cast<std::uint16_t>(v4->octets[2] << 8 | v4->octets[3]));
      return true;
    }
    if (piece.empty() || piece.size() > 4)
      return false;
    unsigned value = 0;
    for (char c : piece) {
      int digit = hex_value(c);
      if (digit < 0)
        return false;
      // Four bits per digit and at most four digits, so the value fits the 16-bit group.
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos)
      return true;
    pos = end + 1;
  }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8)
      return std::nullopt;
  } else {
    // Searching from gap + 1 also catches ":::", whose second "::" overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos)
      return std::nullopt;
    // No dotted decimal before the gap, since it may only end the whole address.
    if (!parse_groups(text.substr(0, gap), false, head))
      return std::nullopt;
    if (!parse_groups(text.substr(gap + 2), true, tail))
      return std::nullopt;
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7)
      return std::nullopt;
  }
  std::array<std::uint16_t, 8> all{};
  for (std::size_t i = 0; i < head.size(); ++i)
    all[i] = head[i];
  // The tail is set against the end: "fe80::1:2" fills all[0], all[6] and all[7], and the groups
  // between stay zero.
  for (std::size_t i = 0; i < tail.size(); ++i)
    all[8 - tail.size() + i] = tail[i];
  Ipv6Address address;
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xff);
  }
  return address;
}

std::string ipv4_text(const std::array<std::uint8_t, 4>& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

void append_hex(std::string& out, std::uint16_t group) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  // Leading zeros are skipped, but the last digit is written regardless: 0x0db8 gives "db8" and 0
  // gives "0".
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned digit = (group >> shift) & 0xf;
    if (digit != 0 || started || shift == 0) {
      out += kDigits[digit];
      started = true;
    }
  }
}

std::string ipv6_text(const Ipv6Address& address) {
  const auto& b = address.bytes;
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (std::size_t i = 0; i < 10 && mapped; ++i)
    mapped = b[i] == 0;
  if (mapped)
    return "::ffff:" + ipv4_text({b[12], b[13], b[14], b[15]});

  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  }
  // The first longest run of at least two zero groups becomes "::".
  std::size_t best_start = 8;
  // Starting at 1 makes a run need two groups to win, and the strict comparison below keeps the
  // first of equal runs. With no winner, best_start stays 8, which the output loop never reaches.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0)
      ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }

  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i makes the last step: a run of five from group 2 continues at group 7.
      i += best_length - 1;
      continue;
    }
    // No colon after "::", which already ends in one, so 2001:db8:0:0:0:0:0:1 becomes
    // "2001:db8::1".
    if (!out.empty() && !out.ends_with(':'))
      out += ':';
    append_hex(out, groups[i]);
  }
  return out;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (std::optional<Ipv4Address> v4 = parse_ipv4(text))
    return IpAddress(*v4);
  if (std::optional<Ipv6Address> v6 = parse_ipv6(text))
    return IpAddress(*v6);
  return std::nullopt;
}

std::string ip_address_text(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address))
    return ipv4_text(v4->octets);
  return ipv6_text(std::get<Ipv6Address>(address));
}

}  // namespace kiv
