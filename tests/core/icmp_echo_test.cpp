/*
 * Tests the ICMP echo code with one real echo to loopback and with checks on plain bytes. The byte
 * tests need no socket: a built request is turned into a reply, put behind an IP header where a
 * case asks for one, altered, and handed to is_our_echo_reply with the id and sequence it was
 * built with.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/icmp_prober.h"
#include "platform/linux/icmp_socket.h"

namespace kiv::platform {
namespace {

using linux_icmp::build_echo_request;
using linux_icmp::is_our_echo_reply;

TEST(IcmpEcho, LoopbackAnswersWithinTheLimit) {
  // This socket only shows whether the machine permits ICMP and which kind it grants; the echo
  // itself goes through a prober made separately. Without permission the test is skipped, not
  // failed.
  auto socket = linux_icmp::open_echo_socket();
  if (!socket) {
    GTEST_SKIP() << "no ICMP socket here (the group is outside net.ipv4.ping_group_range and "
                    "CAP_NET_RAW is missing): "
                 << socket.error();
  }
  const auto rtt = make_system_icmp_prober()->echo({127, 0, 0, 1});
  ASSERT_TRUE(rtt.has_value()) << (socket->raw() ? "raw socket" : "ping socket");
  EXPECT_LE(*rtt, 1000u);
}

std::vector<std::uint8_t> reply_from(std::vector<std::uint8_t> packet) {
  packet[0] = 0;  // echo reply; the checksum is not looked at
  return packet;
}

// The low four bits of version_ihl count the header in 32-bit words: 0x45 makes 20 bytes, 0x46
// makes 24, and 0x65 keeps 20 bytes but names version 6. All other header bytes stay zero.
std::vector<std::uint8_t> with_ip_header(const std::vector<std::uint8_t>& icmp,
                                         std::uint8_t version_ihl = 0x45) {
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(version_ihl & 0x0f) * 4, 0);
  packet[0] = version_ihl;
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

TEST(IcmpEcho, RequestCarriesPayloadAndChecksum) {
  const auto request = build_echo_request(0x1234, 7);
  // Eight bytes of ICMP header and seven of payload. The odd size also exercises the padding in
  // the checksum.
  ASSERT_EQ(request.size(), 15u);
  EXPECT_EQ(request[0], 8);
  EXPECT_EQ(std::string(request.begin() + 8, request.end()), "kiv-rtt");
  // The one's-complement sum over a packet with its checksum is all ones.
  std::uint32_t sum = 0;
  // Bytes are paired high byte first. The last one, at index 14, has no partner and is summed as
  // if a zero followed it.
  for (std::size_t i = 0; i < request.size(); i += 2) {
    sum +=
        static_cast<std::uint32_t>(request[i] << 8 | (i + 1 < request.size() ? request[i + 1] : 0));
  }
  // Carries above 16 bits are added back at the low end until none is left: 0x1fffe becomes 0xfffe
  // + 1 = 0xffff.
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  EXPECT_EQ(sum, 0xffffu);
}

struct ReplyCase {
  const char* name;
  std::vector<std::uint8_t> packet;
  // True when the packet starts with the IP header, as a raw socket delivers it; false when it
  // starts with the ICMP header, as from a ping socket.
  bool with_ip_header;
  bool matches;
};

TEST(IcmpEcho, OnlyOurReplyMatches) {
  const auto ours = reply_from(build_echo_request(0x1234, 7));
  auto other_payload = ours;
  other_payload.back() = 'X';
  auto error_code = ours;
  // Byte 1 is the ICMP code, which is 0 in an echo reply.
  error_code[1] = 1;
  auto with_options = with_ip_header(ours, 0x46);
  auto overlong_header = with_ip_header(ours);
  overlong_header[0] = 0x4f;  // 60 bytes claimed, 35 present
  const std::vector<ReplyCase> cases = {
      {.name = "reply without header", .packet = ours, .with_ip_header = false, .matches = true},
      {.name = "reply behind an IP header",
       .packet = with_ip_header(ours),
       .with_ip_header = true,
       .matches = true},
      {.name = "IP header with options",
       .packet = with_options,
       .with_ip_header = true,
       .matches = true},
      {.name = "our own request seen on loopback",
       .packet = with_ip_header(build_echo_request(0x1234, 7)),
       .with_ip_header = true,
       .matches = false},
      {.name = "another id",
       .packet = reply_from(build_echo_request(0x1235, 7)),
       .with_ip_header = false,
       .matches = false},
      {.name = "another sequence",
       .packet = reply_from(build_echo_request(0x1234, 8)),
       .with_ip_header = false,
       .matches = false},
      {.name = "another payload",
       .packet = other_payload,
       .with_ip_header = false,
       .matches = false},
      {.name = "non-zero code", .packet = error_code, .with_ip_header = false, .matches = false},
      {.name = "truncated",
       .packet = std::vector<std::uint8_t>(ours.begin(), ours.end() - 1),
       .with_ip_header = false,
       .matches = false},
      {.name = "header length beyond the packet",
       .packet = overlong_header,
       .with_ip_header = true,
       .matches = false},
      {.name = "not IPv4",
       .packet = with_ip_header(ours, 0x65),
       .with_ip_header = true,
       .matches = false},
      {.name = "empty", .packet = {}, .with_ip_header = true, .matches = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_our_echo_reply(c.packet, c.with_ip_header, 0x1234, 7), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace kiv::platform
