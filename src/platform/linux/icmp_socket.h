#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace kiv::platform::linux_icmp {

// An ICMP socket: the unprivileged ping socket where the system allows it,
// else a raw socket.
class EchoSocket {
 public:
  EchoSocket(int fd, bool raw) : fd_(fd), raw_(raw) {}
  EchoSocket(EchoSocket&& other) noexcept;
  EchoSocket& operator=(EchoSocket&&) = delete;
  ~EchoSocket();

  int fd() const { return fd_; }
  // Raw sockets see the IP header and every ICMP packet the host receives.
  bool raw() const { return raw_; }

 private:
  int fd_;
  bool raw_;
};

Result<EchoSocket> open_echo_socket();

// Type 8 request with our payload and a valid checksum.
std::vector<std::uint8_t> build_echo_request(std::uint16_t id, std::uint16_t sequence);

// True for an echo reply (type 0, code 0) to our request: same id, sequence
// and payload. `with_ip_header` for what a raw socket reads.
bool is_our_echo_reply(std::span<const std::uint8_t> packet, bool with_ip_header, std::uint16_t id,
                       std::uint16_t sequence);

}  // namespace kiv::platform::linux_icmp
