#include "core/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

namespace kiv {
namespace {

// 0 when a fresh socket binds 127.0.0.1:port (and listens, for a listener),
// else the errno; the socket is closed again.
int bind_error(std::uint16_t port, bool reuse_address, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  if (reuse_address)
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int error = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listen && ::listen(fd, 1) != 0))
    error = errno;
  ::close(fd);
  return error;
}

// While held, the port is no one else's, yet the core's listener (address
// reuse, as the real one asks) takes it; released, it is free to anyone.
TEST(PortReservation, KeepsThePortForTheCoreAlone) {
  std::optional<PortReservation> held;
  {
    auto reserved = reserve_loopback_port();
    ASSERT_TRUE(reserved) << reserved.error();
    held.emplace(std::move(*reserved));
  }
  const std::uint16_t port = held->port();
  ASSERT_NE(port, 0);

  EXPECT_EQ(bind_error(port, false, false), EADDRINUSE);
  EXPECT_EQ(bind_error(port, true, true), 0);

  held.reset();
  EXPECT_EQ(bind_error(port, false, true), 0);
}

}  // namespace
}  // namespace kiv
