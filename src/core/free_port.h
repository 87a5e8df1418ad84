#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"

namespace kiv {

// A TCP port on 127.0.0.1 kept for the core until the core listens there
// itself. A port picked and released at once can be handed to another
// program before the core binds it, and the core then fails to start. This
// one stays bound with address reuse and never listens: the system gives
// the port to no one else meanwhile, and the core's listener, which asks
// for address reuse too, binds it beside this one.
class PortReservation {
 public:
  PortReservation(PortReservation&&) noexcept;
  PortReservation& operator=(PortReservation&&) noexcept;
  ~PortReservation();

  std::uint16_t port() const { return port_; }

 private:
  struct Socket;
  friend Result<PortReservation> reserve_loopback_port();
  PortReservation(std::unique_ptr<Socket> socket, std::uint16_t port);

  std::unique_ptr<Socket> socket_;
  std::uint16_t port_ = 0;
};

// Binds 127.0.0.1:0 and reads back the port the system gave; the system's
// error text when that fails (and nothing is left open).
Result<PortReservation> reserve_loopback_port();

}  // namespace kiv
