#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/name_resolver.h"
#include "platform/icmp_prober.h"
#include "records/node.h"
#include "shell/shell.h"
#include "storage/state_lock.h"

namespace kiv {

// The service's node directory for a bearer token, in the service's order;
// nothing on any failure.
using NodeDirectoryFetch =
    std::function<std::optional<std::vector<NodeEntry>>(const std::string& bearer_token)>;

struct RttMonitorSeams {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::shared_ptr<const NameResolver> resolver;
  std::shared_ptr<platform::IcmpProber> prober;
  NodeDirectoryFetch fetch_nodes;
};

// What the monitor keeps from one cycle to the next.
struct RttMonitorMemory {
  std::chrono::steady_clock::time_point last_fetch_at;
  std::string last_fetch_secret;
};

inline constexpr std::chrono::seconds kNodeLoadInterval{15};
inline constexpr std::chrono::seconds kRttCycle{2};
inline constexpr std::chrono::milliseconds kRttMinimumPause{100};

// Backdated by one interval, so the first connected cycle fetches the load.
RttMonitorMemory rtt_monitor_memory(std::chrono::steady_clock::time_point thread_start);

// The first IPv4 address of the node's host; nothing for a server text that
// does not split, a failed lookup or a host with IPv6 addresses only.
std::optional<platform::Ipv4Address> rtt_probe_target(std::string_view server,
                                                      const NameResolver& resolver);

// One measurement of the connected node: round trip every cycle, load when
// due. Stores only into the connection it measured. Answers the pause before
// the next cycle.
std::chrono::milliseconds run_rtt_monitor_cycle(StateLock& state, const RttMonitorSeams& seams,
                                                RttMonitorMemory& memory);

// The monitor thread's body; never returns.
[[noreturn]] void rtt_monitor(shell::AppHandle app, NodeDirectoryFetch fetch_nodes);

}  // namespace kiv
