/*
 * Drives run_rtt_monitor_cycle one cycle at a time, with a clock, prober, resolver and node
 * directory that the test controls, so no real time has to pass. A cycle probes the connected
 * node, fetches the directory when that is due, stores the figures in the state and returns the
 * pause before the next cycle. The fixture hands the same state, seams and memory to each cycle of
 * a test, so effects that span cycles can be seen. Hooks inside the fakes change the state or the
 * clock while a cycle is under way.
 */
#include "core/rtt_monitor.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fake_name_resolver.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeNameResolver;
using testing::ip;

// Records each target, then runs the hook, then returns the answer. The hook thus acts while the
// echo is out, after the cycle has chosen its target and before it has a result.
class FakeProber final : public platform::IcmpProber {
 public:
  std::optional<std::uint32_t> echo(const platform::Ipv4Address& target) override {
    targets.push_back(target);
    if (during_echo)
      during_echo();
    return answer;
  }

  std::optional<std::uint32_t> answer = 35;
  std::function<void()> during_echo;
  std::vector<platform::Ipv4Address> targets;
};

// An empty cpu or sampled_at stands for a figure that the directory does not give.
NodeEntry node(std::string id, std::optional<std::uint8_t> cpu,
               std::optional<std::uint64_t> sampled_at) {
  NodeEntry entry;
  entry.node_id = std::move(id);
  entry.cpu_percent = cpu;
  entry.cpu_sampled_at = sampled_at;
  return entry;
}

// A connected state, a clock the test moves, and fakes for the prober and
// the node directory.
class RttMonitorCycle : public ::testing::Test {
 protected:
  // The clock and fetch seams capture the fixture itself, so a later change to now, directory or
  // during_fetch takes effect in the next cycle without setting the seams again.
  RttMonitorCycle() {
    seams.now = [this] { return now; };
    seams.resolver = resolver;
    seams.prober = prober;
    seams.fetch_nodes = [this](const std::string& token) {
      fetch_tokens.push_back(token);
      if (during_fetch)
        during_fetch();
      return directory;
    };
    connect("secret-1");
  }

  // Replaces the session and sets the status, port and secret of a live connection. Status and
  // port are the same on each call, so it is the secret that tells one connection from the next;
  // passing a new one plays a reconnect or a node switch.
  void connect(std::string secret, std::string server = "127.0.0.7:443",
               std::optional<std::string> token = "token-1") {
    auto runtime = state.lock();
    Session session;
    session.connection.server = std::move(server);
    session.connection.node_id = "n1";
    if (token)
      session.account_session = AccountSession{*token, "later"};
    runtime->login_session = session;
    runtime->status = "connected";
    runtime->controller_port = 9090;
    runtime->controller_secret = std::move(secret);
  }

  milliseconds cycle() { return run_rtt_monitor_cycle(state, seams, memory); }

  // Runs cycles two seconds apart for `span`, counting the fetches.
  int fetches_over(seconds span) {
    // The clock moves on after each cycle and the end itself is not included: a span of 2 seconds
    // runs one cycle, one of 14 seconds runs seven.
    const auto before = fetch_tokens.size();
    for (auto end = now + span; now < end; now += seconds(2))
      cycle();
    return static_cast<int>(fetch_tokens.size() - before);
  }

  // Runs f on the runtime with the guard held. The plain auto return type returns by value, so
  // even a reference returned by f is copied before the guard is released.
  template <class F>
  auto read(F&& f) {
    auto runtime = state.lock();
    return f(*runtime);
  }

  StateLock state{Runtime{}};
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<FakeNameResolver> resolver = std::make_shared<FakeNameResolver>();
  std::shared_ptr<FakeProber> prober = std::make_shared<FakeProber>();
  // The connected node is n1. Another node stands before it with a load of 90, so a cycle that
  // took the first entry without looking at its id would store 90 instead of 40.
  std::optional<std::vector<NodeEntry>> directory =
      std::vector<NodeEntry>{node("n0", 90, 1), node("n1", 40, 1700000000)};
  std::function<void()> during_fetch;
  std::vector<std::string> fetch_tokens;
  RttMonitorSeams seams;
  // Must stay declared after now, because members are initialised in order of declaration and this
  // one reads the clock value.
  RttMonitorMemory memory = rtt_monitor_memory(now);
};

TEST_F(RttMonitorCycle, StoresRoundTripAndLoadOfTheConnectedNode) {
  // The test clock stands still during this cycle, so nothing is taken off the two seconds.
  EXPECT_EQ(cycle(), milliseconds(2000));
  ASSERT_EQ(prober->targets.size(), 1u);
  EXPECT_EQ(prober->targets[0], (platform::Ipv4Address{127, 0, 0, 7}));
  EXPECT_EQ(fetch_tokens, std::vector<std::string>{"token-1"});
  read([&](Runtime& r) {
    EXPECT_EQ(r.rtt_ms, 35u);
    EXPECT_EQ(r.rtt_sampled_at, now);
    EXPECT_EQ(r.node_load_percent, 40);
    EXPECT_EQ(r.node_load_sampled_at, 1700000000u);
  });
}

TEST_F(RttMonitorCycle, FailedProbeStoresNoneWithAFreshSampleTime) {
  cycle();
  prober->answer = std::nullopt;
  // Without this step the new sample time would equal the one from the first cycle, and the check
  // below could not tell them apart.
  now += seconds(2);
  cycle();
  read([&](Runtime& r) {
    EXPECT_EQ(r.rtt_ms, std::nullopt);
    EXPECT_EQ(r.rtt_sampled_at, now);
  });
}

TEST(RttProbeTarget, FirstIpv4OfTheHost) {
  struct Case {
    const char* server;
    Result<std::vector<IpAddress>> answer;
    std::optional<platform::Ipv4Address> target;
    bool looked_up;
  };
  const std::vector<Case> cases = {
      {"127.0.0.7:443", std::vector<IpAddress>{}, platform::Ipv4Address{127, 0, 0, 7}, false},
      {"127.0.0.7:20000-50000", std::vector<IpAddress>{}, platform::Ipv4Address{127, 0, 0, 7},
       false},
      {"[::1]:443", std::vector<IpAddress>{ip("127.0.0.1")}, std::nullopt, false},
      {"node.test:443", std::vector<IpAddress>{ip("::1"), ip("127.0.0.9"), ip("127.0.0.10")},
       platform::Ipv4Address{127, 0, 0, 9}, true},
      {"node.test:443", std::vector<IpAddress>{ip("::1"), ip("fe80::1")}, std::nullopt, true},
      {"node.test:443", fail("lookup failed"), std::nullopt, true},
      {"no-port", std::vector<IpAddress>{ip("127.0.0.1")}, std::nullopt, false},
      {"node.test:0", std::vector<IpAddress>{ip("127.0.0.1")}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakeNameResolver resolver(c.answer);
    EXPECT_EQ(rtt_probe_target(c.server, resolver), c.target) << c.server;
    EXPECT_EQ(!resolver.asked().empty(), c.looked_up) << c.server;
  }
}

TEST_F(RttMonitorCycle, Ipv6OnlyNodeSendsNoEcho) {
  connect("secret-1", "[::1]:443");
  cycle();
  EXPECT_TRUE(prober->targets.empty());
  read([](Runtime& r) { EXPECT_EQ(r.rtt_ms, std::nullopt); });
}

TEST_F(RttMonitorCycle, IdlesWithoutAConnection) {
  const std::vector<std::pair<const char*, std::function<void(Runtime&)>>> cases = {
      {"routing", [](Runtime& r) { r.status = "routing"; }},
      {"signed out", [](Runtime& r) { r.login_session.reset(); }},
      {"no controller port", [](Runtime& r) { r.controller_port = 0; }},
  };
  for (const auto& [name, change] : cases) {
    // Undoes the change of the previous case, so each case breaks just one condition.
    connect("secret-1");
    read(change);
    EXPECT_EQ(cycle(), milliseconds(2000)) << name;
    // Neither list is cleared between cases, so an empty one means that no case so far has sent or
    // fetched anything.
    EXPECT_TRUE(prober->targets.empty()) << name;
    EXPECT_TRUE(fetch_tokens.empty()) << name;
  }
}

TEST_F(RttMonitorCycle, IdlesOnAPoisonedStateLock) {
  // Leaving the block by an exception while the guard is alive poisons the lock.
  try {
    auto runtime = state.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.poisoned());
  cycle();
  EXPECT_TRUE(prober->targets.empty());
}

TEST_F(RttMonitorCycle, LoadIsFetchedAtOnceThenEveryFifteenSeconds) {
  // Counted from this first fetch, the next span runs cycles at 2 to 14 seconds and fetches
  // nothing. The one after it runs a single cycle at 16 seconds, the first past the limit.
  EXPECT_EQ(fetches_over(seconds(2)), 1);
  // Two-second cycles: whole seconds since the fetch reach 15 at the eighth.
  EXPECT_EQ(fetches_over(seconds(14)), 0);
  EXPECT_EQ(fetches_over(seconds(2)), 1);
  // A new connection (new secret) is fetched in its first cycle.
  connect("secret-2");
  EXPECT_EQ(fetches_over(seconds(2)), 1);
  // A failed fetch is not retried sooner.
  directory = std::nullopt;
  // The previous span already added two seconds, so the clock now stands 16 seconds after the last
  // fetch and the failing one is due.
  now += seconds(14);
  EXPECT_EQ(fetches_over(seconds(2)), 1);
  EXPECT_EQ(fetches_over(seconds(14)), 0);
}

TEST_F(RttMonitorCycle, LoadFigures) {
  struct Case {
    const char* name;
    std::optional<std::vector<NodeEntry>> directory;
    std::optional<std::uint8_t> percent;
    std::uint64_t sampled_at;
  };
  // The percentage and its sample time are judged apart: a load of 101 is dropped while its time
  // of 5 is still stored, and a load of 100 without a time is kept with a time of 0. When the node
  // has no entry or the fetch fails, both are cleared.
  const std::vector<Case> cases = {
      {"above 100", std::vector<NodeEntry>{node("n1", 101, 5)}, std::nullopt, 5},
      {"100 without a sample time", std::vector<NodeEntry>{node("n1", 100, std::nullopt)}, 100, 0},
      {"first entry of the node wins", std::vector<NodeEntry>{node("n1", 10, 1), node("n1", 20, 2)},
       10, 1},
      {"node not listed", std::vector<NodeEntry>{node("n0", 10, 1)}, std::nullopt, 0},
      {"fetch failed", std::nullopt, std::nullopt, 0},
  };
  int connection = 0;
  for (const auto& c : cases) {
    connect("secret-" + std::to_string(++connection));  // makes the load due at once
    read([](Runtime& r) {
      // None of the cases expects 77, so a cycle that left old figures in place would fail even
      // where the expected result is none and 0.
      r.node_load_percent = 77;
      r.node_load_sampled_at = 77;
    });
    directory = c.directory;
    cycle();
    read([&](Runtime& r) {
      EXPECT_EQ(r.node_load_percent, c.percent) << c.name;
      EXPECT_EQ(r.node_load_sampled_at, c.sampled_at) << c.name;
    });
  }
}

TEST_F(RttMonitorCycle, WithoutATokenNothingIsFetched) {
  connect("secret-1", "127.0.0.7:443", std::nullopt);
  cycle();
  EXPECT_TRUE(fetch_tokens.empty());
  read([](Runtime& r) {
    EXPECT_EQ(r.node_load_percent, std::nullopt);
    EXPECT_EQ(r.node_load_sampled_at, 0u);
  });
}

TEST_F(RttMonitorCycle, ResultsForAReplacedConnectionAreDropped) {
  // A node switch while the echo is out: the round trip belongs to the old node.
  prober->during_echo = [&] { connect("secret-2"); };
  // The secret changes again during the fetch. The state then belongs to another connection, so
  // neither the round trip of 35 nor the load of 40 may be stored.
  during_fetch = [&] { connect("secret-3"); };
  cycle();
  read([](Runtime& r) {
    EXPECT_EQ(r.rtt_ms, std::nullopt);
    EXPECT_EQ(r.node_load_percent, std::nullopt);
  });

  // A disconnect during a slow fetch leaves what the stop reset.
  prober->during_echo = nullptr;
  // This hook ends the connection without starting another. The fetch still returns a load of 40
  // afterwards, which must not be written over the figures just reset.
  during_fetch = [&] {
    auto runtime = state.lock();
    runtime->status = "stopped";
    reset_connection_figures(*runtime);
  };
  // A new secret makes the load due at once, so this cycle does fetch and run the hook.
  connect("secret-4");
  cycle();
  read([](Runtime& r) {
    EXPECT_EQ(r.node_load_percent, std::nullopt);
    EXPECT_EQ(r.node_load_sampled_at, 0u);
  });
}

TEST_F(RttMonitorCycle, PauseIsTwoSecondsLessTheCycleButAtLeast100ms) {
  // Only the echo takes time on the test clock. 2000 - 300 leaves 1700, while 2000 - 1950 = 50 and
  // 2000 - 3000 = -1000 are both raised to 100.
  const std::vector<std::pair<milliseconds, milliseconds>> cases = {
      {milliseconds(300), milliseconds(1700)},
      {milliseconds(1950), milliseconds(100)},
      {milliseconds(3000), milliseconds(100)},
  };
  for (const auto& [spent, pause] : cases) {
    prober->during_echo = [&, spent = spent] { now += spent; };
    EXPECT_EQ(cycle(), pause) << spent.count();
  }
}

}  // namespace
}  // namespace kiv
