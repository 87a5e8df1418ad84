#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kiv::platform {

using Ipv4Address = std::array<std::uint8_t, 4>;

// The echo request's data, sent without a terminating zero.
inline constexpr std::string_view kEchoPayload = "kiv-rtt";
// Counted from the send; a later reply does not count.
inline constexpr std::chrono::milliseconds kEchoTimeLimit{1000};

// One ICMP echo per call. Reached through the shell's platform seams so tests
// can answer without touching the network.
class IcmpProber {
 public:
  virtual ~IcmpProber() = default;
  // The round trip in whole milliseconds when a matching reply came within
  // the limit; nothing for every kind of failure.
  virtual std::optional<std::uint32_t> echo(const Ipv4Address& target) = 0;
};

// The operating system's echo.
std::shared_ptr<IcmpProber> make_system_icmp_prober();

}  // namespace kiv::platform
