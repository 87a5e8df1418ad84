/*
 * Sends one ICMP echo request to an IPv4 address and measures the round trip in whole
 * milliseconds; a failure or a reply later than kEchoTimeLimit gives nullopt. Each echo opens a
 * socket of its own, so concurrent calls share only the atomic sequence counter. Which id the
 * reply must carry depends on the kind of socket, so it is settled after sending and before
 * waiting.
 */
#include "platform/icmp_prober.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/icmp_socket.h"

namespace kiv::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

sockaddr_in to_sockaddr(const Ipv4Address& target) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Copied byte by byte in the order they stand, first octet first, which is the network order
  // sin_addr needs.
  std::memcpy(&address.sin_addr, target.data(), target.size());
  return address;
}

// The kernel puts its own id into a ping socket's requests: the socket's port.
std::optional<std::uint16_t> ping_socket_id(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return std::nullopt;
  return ntohs(local.sin_port);
}

std::optional<std::uint32_t> wait_for_reply(const linux_icmp::EchoSocket& socket, std::uint16_t id,
                                            std::uint16_t sequence, Clock::time_point sent_at) {
  std::uint8_t buffer[2048];
  for (;;) {
    // Measured anew each round from the moment of sending, so that signals and packets meant for
    // others cannot stretch the wait. With a limit of 1000 ms and 400 ms gone, poll gets 600.
    const auto waited = duration_cast<milliseconds>(Clock::now() - sent_at);
    if (waited >= kEchoTimeLimit)
      return std::nullopt;
    pollfd entry{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>((kEchoTimeLimit - waited).count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return std::nullopt;  // an ICMP error for our request
    // Taken before the packet is examined, so that the matching does not count as travel time.
    const auto elapsed = duration_cast<milliseconds>(Clock::now() - sent_at);
    std::span<const std::uint8_t> packet(buffer, static_cast<std::size_t>(got));
    // A raw socket also reads our own request and other processes' traffic.
    if (!linux_icmp::is_our_echo_reply(packet, socket.raw(), id, sequence))
      continue;
    // A packet can be ready in time and still be read after the limit; it counts as no reply.
    if (elapsed > kEchoTimeLimit)
      return std::nullopt;
    return static_cast<std::uint32_t>(elapsed.count());
  }
}

class SystemIcmpProber final : public IcmpProber {
 public:
  std::optional<std::uint32_t> echo(const Ipv4Address& target) override {
    auto socket = linux_icmp::open_echo_socket();
    if (!socket)
      return std::nullopt;
    // Relaxed order is enough, since only distinct numbers matter and no other data hangs on them.
    // After 65535 the counter wraps to 0.
    const std::uint16_t sequence = next_sequence_.fetch_add(1, std::memory_order_relaxed);
    // Only the low 16 bits fit the field: process 70000 gives 4464.
    const auto id = static_cast<std::uint16_t>(::getpid());
    const auto request = linux_icmp::build_echo_request(id, sequence);
    const sockaddr_in address = to_sockaddr(target);
    // Started before sendto, because a near host may answer before that call returns.
    const auto sent_at = Clock::now();
    const ssize_t sent = ::sendto(socket->fd(), request.data(), request.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent != static_cast<ssize_t>(request.size()))
      return std::nullopt;
    std::optional<std::uint16_t> reply_id = id;
    // Asked only after sending: the socket was never bound, and the kernel assigns its number with
    // the first send. Before that the port would read as 0.
    if (!socket->raw())
      reply_id = ping_socket_id(socket->fd());
    if (!reply_id)
      return std::nullopt;
    return wait_for_reply(*socket, *reply_id, sequence, sent_at);
  }

 private:
  std::atomic<std::uint16_t> next_sequence_{1};
};

}  // namespace

std::shared_ptr<IcmpProber> make_system_icmp_prober() {
  return std::make_shared<SystemIcmpProber>();
}

}  // namespace kiv::platform
