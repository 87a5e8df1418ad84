/*
 * Tests the conversion between addresses and text in both directions. The first table goes from
 * bytes to text and parses that text back. The second starts from text, which may be a longer
 * spelling of an address or no address at all, and compares the canonical form of whatever was
 * parsed.
 */
#include "core/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

// Stores each group high byte first, so 0x2001 becomes the bytes 0x20 and 0x01. Callers pass
// exactly eight groups, which fill the 16 bytes; the index is not checked. Building the address
// this way keeps the parser out of the expected values.
Ipv6Address v6_bytes(std::initializer_list<std::uint16_t> groups) {
  Ipv6Address a;
  std::size_t i = 0;
  for (std::uint16_t g : groups) {
    a.bytes[i++] = static_cast<std::uint8_t>(g >> 8);
    a.bytes[i++] = static_cast<std::uint8_t>(g & 0xff);
  }
  return a;
}

TEST(IpAddressText, WritesTheRfc5952Form) {
  struct Case {
    IpAddress address;
    std::string text;
  } cases[] = {
      {Ipv4Address{{203, 0, 113, 7}}, "203.0.113.7"},
      {Ipv4Address{{0, 0, 0, 0}}, "0.0.0.0"},
      {Ipv4Address{{255, 255, 255, 255}}, "255.255.255.255"},
      {v6_bytes({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6_bytes({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6_bytes({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6_bytes({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      // Lowercase, no leading zeros.
      {v6_bytes({0x2001, 0x0DB8, 0xABCD, 0x0012, 0, 0, 0, 0x00ff}), "2001:db8:abcd:12::ff"},
      // A single zero group is not shortened.
      {v6_bytes({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      // The longest run wins; of equal runs, the first.
      {v6_bytes({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {v6_bytes({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {v6_bytes({0, 0, 1, 0, 0, 1, 0, 0}), "::1:0:0:1:0:0"},
      {v6_bytes({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
      {v6_bytes({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      // Only the IPv4-mapped prefix ends in dotted decimal; a C library may
      // write these other two with dots as well.
      {v6_bytes({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
      {v6_bytes({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0"},
      {v6_bytes({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {v6_bytes({0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}), "::ffff:0:102:304"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ip_address_text(c.address), c.text);
    // And back.
    EXPECT_EQ(parse_ip_address(c.text), c.address) << c.text;
  }
}

TEST(ParseIpAddress, AcceptsWholeLiteralsOnly) {
  struct Case {
    std::string text;
    std::string canonical;  // empty: not an address
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"", ""},
      {"localhost", ""},
      {"node.example", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"1.2.3.256", ""},
      {"01.2.3.4", ""},
      {"1.2.3.4.", ""},
      {".1.2.3.4", ""},
      {"1..2.3", ""},
      {"+1.2.3.4", ""},
      {" 1.2.3.4", ""},
      {"1.2.3.4 ", ""},
      {"[::1]", ""},
      {"fe80::1%eth0", ""},
      {":::", ""},
      {"1:::2", ""},
      {"1::2::3", ""},
      {":1::2", ""},
      {"1::2:", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7:8::", ""},
      {"::1:2:3:4:5:6:7:8", ""},
      {"12345::", ""},
      {"g::", ""},
      {"1.2.3.4::", ""},
      {"::1.2.3.4:5", ""},
      {"::1.2.3", ""},
      {"1:2:3:4:5:6:7:1.2.3.4", ""},
  };
  for (const auto& c : cases) {
    std::optional<IpAddress> got = parse_ip_address(c.text);
    // Empty text can mark a refusal because no address is written that way; the shortest form is
    // the two colons of the unspecified address.
    if (c.canonical.empty()) {
      // The streamed part is evaluated only when the expectation fails, which is when got holds a
      // value, so an empty optional is not dereferenced here.
      EXPECT_FALSE(got.has_value()) << "[" << c.text << "] -> " << ip_address_text(*got);
    } else {
      // An assertion, not an expectation, since the next line dereferences got.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(ip_address_text(*got), c.canonical) << c.text;
    }
  }
}

}  // namespace
}  // namespace kiv
