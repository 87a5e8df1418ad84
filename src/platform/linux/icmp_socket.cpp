/*
 * Opens the socket for ICMP echo and builds and recognises its packets. The layout is written by
 * hand in network byte order: type at byte 0, code at 1, checksum at 2, id at 4, sequence at 6,
 * then kEchoPayload from byte 8. The socket's raw flag is what a caller passes on as
 * with_ip_header, since the two kinds of socket deliver packets differently.
 */
#include "platform/linux/icmp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "common/os_error.h"
#include "platform/icmp_prober.h"

namespace kiv::platform::linux_icmp {
namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kIcmpHeaderSize = 8;

std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void write_be16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

// Adds the bytes as 16-bit words and inverts the sum. The bytes 08 00 00 01 give 0x0800 + 0x0001 =
// 0x0801, so the result is 0xf7fe.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum += read_be16(bytes, i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2 != 0)
    sum += static_cast<std::uint32_t>(bytes.back()) << 8;
  // Adds the carries back in. One pass may not do: 0x1ffff becomes 0x10000, and only the next pass
  // gives 1.
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

EchoSocket::EchoSocket(EchoSocket&& other) noexcept : fd_(other.fd_), raw_(other.raw_) {
  // Otherwise the destructor of the moved-from socket would close the descriptor its new owner
  // uses.
  other.fd_ = -1;
}

EchoSocket::~EchoSocket() {
  if (fd_ >= 0)
    ::close(fd_);
}

Result<EchoSocket> open_echo_socket() {
  // The ping socket needs the caller's group inside net.ipv4.ping_group_range;
  // the raw socket needs CAP_NET_RAW.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0)
    return EchoSocket(fd, false);
  // Reached only when the ping socket was refused; if this fails too, the error reported is this
  // one's.
  fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0)
    return EchoSocket(fd, true);
  return fail(last_os_error_text());
}

std::vector<std::uint8_t> build_echo_request(std::uint16_t id, std::uint16_t sequence) {
  std::vector<std::uint8_t> packet(kIcmpHeaderSize + kEchoPayload.size(), 0);
  packet[0] = kEchoRequest;
  write_be16(packet, 4, id);
  write_be16(packet, 6, sequence);
  std::copy(kEchoPayload.begin(), kEchoPayload.end(), packet.begin() + kIcmpHeaderSize);
  // Comes last, because the sum covers the whole packet and must be taken while its own two bytes
  // are still zero.
  write_be16(packet, 2, internet_checksum(packet));
  return packet;
}

bool is_our_echo_reply(std::span<const std::uint8_t> packet, bool with_ip_header, std::uint16_t id,
                       std::uint16_t sequence) {
  if (with_ip_header) {
    if (packet.empty() || packet[0] >> 4 != 4)
      return false;
    // The low four bits count 32-bit words: 0x45 means 20 bytes, 0x46 means 24 with options. Less
    // than 20 cannot be a valid header.
    const std::size_t ip_header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (ip_header < 20 || packet.size() < ip_header)
      return false;
    packet = packet.subspan(ip_header);
  }
  // The exact size also keeps the reads at fixed offsets below inside the packet.
  if (packet.size() != kIcmpHeaderSize + kEchoPayload.size())
    return false;
  // On a raw socket this also drops our own request, whose type is 8.
  if (packet[0] != kEchoReply || packet[1] != 0)
    return false;
  if (read_be16(packet, 4) != id || read_be16(packet, 6) != sequence)
    return false;
  return std::equal(kEchoPayload.begin(), kEchoPayload.end(), packet.begin() + kIcmpHeaderSize);
}

}  // namespace kiv::platform::linux_icmp
