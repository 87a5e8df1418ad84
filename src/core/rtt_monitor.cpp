/*
 * Measures the connected node in an endless loop: the round trip every cycle, the CPU load at a
 * longer interval. A cycle copies what it needs under the state lock, probes and fetches with the
 * lock released, then takes the lock again to store. The connection may be replaced in between, so
 * each store first compares the controller secret. The memory handed from cycle to cycle is local
 * to the loop and needs no lock.
 */
#include "core/rtt_monitor.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include "core/ip_address.h"
#include "records/server_address.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What a cycle copies out of the state before it measures anything.
struct MeasuredConnection {
  // The controller secret, which identifies the connection when results are stored.
  std::string secret;
  Connection connection;
  // Empty without an account session; then no load is fetched.
  std::optional<std::string> token;
};

struct NodeLoad {
  std::optional<std::uint8_t> percent;
  std::uint64_t sampled_at = 0;
};

// The guard ends with this function, so the slow probe and fetch do not hold the lock. That is why
// the result holds copies, not references into the runtime.
std::optional<MeasuredConnection> copy_connection(StateLock& state) {
  StateLock::Guard runtime = state.lock();
  if (runtime.poisoned() || !runtime->login_session || runtime->status != status::kConnected ||
      runtime->controller_port == 0) {
    return std::nullopt;
  }
  const Session& session = *runtime->login_session;
  MeasuredConnection copy{runtime->controller_secret, session.connection, std::nullopt};
  if (session.account_session)
    copy.token = session.account_session->token;
  return copy;
}

// Stores into the state only while it still holds the connection measured.
template <class Store>
void store_if_current(StateLock& state, const std::string& secret, Store&& store) {
  StateLock::Guard runtime = state.lock();
  if (runtime.poisoned() || runtime->status != status::kConnected ||
      runtime->controller_secret != secret) {
    return;
  }
  // Runs under the same hold as the check, so the connection cannot change between the two.
  store(*runtime);
}

bool node_load_due(const RttMonitorMemory& memory, const std::string& secret,
                   Clock::time_point now) {
  // Whole seconds are compared: 14.9 s truncates to 14 and is not due, 15.0 s is.
  return secret != memory.last_fetch_secret ||
         duration_cast<seconds>(now - memory.last_fetch_at) >= kNodeLoadInterval;
}

// Each failure gives an empty load, which the caller stores, so an old figure does not outlive a
// failed fetch.
NodeLoad fetch_node_load(const RttMonitorSeams& seams, const MeasuredConnection& measured) {
  if (!measured.token || !seams.fetch_nodes)
    return {};
  const auto nodes = seams.fetch_nodes(*measured.token);
  if (!nodes)
    return {};
  const auto entry = std::ranges::find(*nodes, measured.connection.node_id, &NodeEntry::node_id);
  if (entry == nodes->end())
    return {};
  NodeLoad load;
  // A percentage above 100 is dropped, yet its sampling time is still kept.
  if (entry->cpu_percent && *entry->cpu_percent <= 100)
    load.percent = entry->cpu_percent;
  load.sampled_at = entry->cpu_sampled_at.value_or(0);
  return load;
}

// A cycle that took 600 ms gives 1400 ms; one that took 5 s gives 2000 - 5000 = -3000, raised to
// 100 ms.
milliseconds pause_after(Clock::time_point cycle_start, Clock::time_point now) {
  const auto spent = duration_cast<milliseconds>(now - cycle_start);
  return std::max(kRttMinimumPause, duration_cast<milliseconds>(kRttCycle) - spent);
}

}  // namespace

RttMonitorMemory rtt_monitor_memory(Clock::time_point thread_start) {
  return {thread_start - kNodeLoadInterval, std::string()};
}

std::optional<platform::Ipv4Address> rtt_probe_target(std::string_view server,
                                                      const NameResolver& resolver) {
  auto address = parse_server_address(server);
  if (!address)
    return std::nullopt;
  std::vector<IpAddress> candidates;
  // A literal skips the lookup. An IPv6 literal becomes the only candidate and so yields no
  // target.
  if (auto literal = parse_ip_address(address->host)) {
    candidates.push_back(*literal);
  } else if (auto answers = resolver.lookup(address->host)) {
    candidates = std::move(*answers);
  }
  for (const IpAddress& candidate : candidates) {
    if (const auto* v4 = std::get_if<Ipv4Address>(&candidate))
      return v4->octets;
  }
  return std::nullopt;
}

milliseconds run_rtt_monitor_cycle(StateLock& state, const RttMonitorSeams& seams,
                                   RttMonitorMemory& memory) {
  const auto cycle_start = seams.now();
  const auto measured = copy_connection(state);
  if (!measured)
    return pause_after(cycle_start, seams.now());

  std::optional<std::uint32_t> rtt;
  if (auto target = rtt_probe_target(measured->connection.server, *seams.resolver)) {
    rtt = seams.prober->echo(*target);
  }
  // An empty result is stored too, so a node without an IPv4 target does not keep an earlier
  // figure.
  store_if_current(state, measured->secret, [&](Runtime& runtime) {
    runtime.rtt_ms = rtt;
    runtime.rtt_sampled_at = seams.now();
  });

  if (node_load_due(memory, measured->secret, seams.now())) {
    const NodeLoad load = fetch_node_load(seams, *measured);
    store_if_current(state, measured->secret, [&](Runtime& runtime) {
      runtime.node_load_percent = load.percent;
      runtime.node_load_sampled_at = load.sampled_at;
    });
    // Also after a failed fetch: the next try is an interval away.
    memory.last_fetch_at = seams.now();
    // Noted even if the store was skipped. A connection with another secret gets its load without
    // waiting out the interval.
    memory.last_fetch_secret = measured->secret;
  }
  return pause_after(cycle_start, seams.now());
}

void rtt_monitor(shell::AppHandle app, NodeDirectoryFetch fetch_nodes) {
  RttMonitorSeams seams;
  seams.now = [] { return Clock::now(); };
  seams.resolver = app.platform<NameResolver>();
  if (!seams.resolver)
    seams.resolver = make_system_name_resolver();
  seams.prober = app.platform<platform::IcmpProber>();
  if (!seams.prober)
    seams.prober = platform::make_system_icmp_prober();
  seams.fetch_nodes = std::move(fetch_nodes);
  // Must live outside the loop: a fresh, backdated memory would make the load due in every
  // connected cycle.
  RttMonitorMemory memory = rtt_monitor_memory(Clock::now());
  for (;;) {
    // Used as it is while the state is unavailable, so the loop does not spin.
    milliseconds pause = kRttCycle;
    if (auto state = app.try_state<StateLock>())
      pause = run_rtt_monitor_cycle(*state, seams, memory);
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace kiv
