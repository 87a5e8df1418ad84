/*
 * Holds a loopback TCP port by binding a socket that never listens. The reservation owns that
 * socket through a struct defined only here, which keeps the Linux descriptor type out of the
 * header; moving the reservation moves the socket with it.
 */
#include "core/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "common/os_error.h"
#include "platform/linux/fd.h"

namespace kiv {

struct PortReservation::Socket {
  platform::linux_layer::Fd fd;
};

PortReservation::PortReservation(std::unique_ptr<Socket> socket, std::uint16_t port)
    : socket_(std::move(socket)), port_(port) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Socket to
// destroy it.
PortReservation::PortReservation(PortReservation&&) noexcept = default;
PortReservation& PortReservation::operator=(PortReservation&&) noexcept = default;
PortReservation::~PortReservation() = default;

Result<PortReservation> reserve_loopback_port() {
  platform::linux_layer::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return fail(last_os_error_text());
  // The core's own listener asks for address reuse: with it on both sides,
  // and this socket never listening, the core binds the port beside it.
  const int yes = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0)
    return fail(last_os_error_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then overwrites this address with the port it gave,
  // in network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(last_os_error_text());
  }
  return PortReservation(std::make_unique<PortReservation::Socket>(std::move(fd)),
                         ntohs(address.sin_port));
}

}  // namespace kiv
