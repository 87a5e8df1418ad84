/*
 * Polls refresh_core_status against a running fake core and checks what each poll does to the
 * shared Runtime, the event list and the error log. connect or connect_ready puts a spawned core
 * into the state as a connected one, poll_at runs one poll at a made-up time after t0_, and
 * figures reads back the traffic numbers. Since the clock is passed in, rates can be checked
 * exactly without waiting. Tests release the state lock before polling on the same thread, because
 * the poll works on the same state.
 */
#include "core/core_status.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/controller_client.h"
#include "core_fixture.h"
#include "fakes/shell/fake_shell.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"

namespace kiv {
namespace {

using nlohmann::json;
using Clock = Runtime::Clock;

class CoreStatus : public testing::CoreFixture {
 protected:
  // state_ is the state registered for app_, so what a test writes through it is what the poll
  // reads.
  void SetUp() override {
    CoreFixture::SetUp();
    Runtime runtime;
    runtime.data_dir = data_dir_;
    state_ = testing::set_up_handle(app_, std::move(runtime)).state;
  }

  // The core is moved out under the lock, which the temporary guard gives up at the end of that
  // statement. Destroying it then happens without the lock held, and before the base fixture is
  // taken down.
  void TearDown() override {
    std::unique_ptr<CoreProcess> core;
    core = std::move(state_->lock()->core);
    core.reset();
    CoreFixture::TearDown();
  }

  // A connected core as the connect routine leaves it.
  void connect(const json& behaviour, const std::string& mode = "rule") {
    write_config(port_, secret_);
    auto core = spawn(behaviour);
    // In a helper, ASSERT returns from the helper alone: the test goes on, already marked as
    // failed.
    ASSERT_TRUE(core) << core.error();
    install(std::make_unique<CoreProcess>(std::move(*core)), mode);
  }

  // Fills in the fields a poll looks at under one guard. With the sample time at t0_ and the
  // totals at 0, the first poll at t seconds computes its rates as total / t.
  void install(std::unique_ptr<CoreProcess> core, const std::string& mode) {
    auto guard = state_->lock();
    guard->core = std::move(core);
    guard->controller_port = port_;
    guard->controller_secret = secret_;
    guard->status = "connected";
    guard->settings.mode = mode;
    guard->traffic_sampled_at = t0_;
  }

  // Waits until the controller answers. A poll sent earlier would fail to get a sample, and a
  // failed sample changes nothing, so the tests would see stale figures.
  void connect_ready(const json& behaviour = json::object()) {
    connect(behaviour);
    auto client = ControllerClient::create(kReadinessLimit);
    ASSERT_TRUE(fakes::eventually([&] { return controller_ready(*client, port_, secret_); }));
  }

  // Asks without taking the core out of the state, which is left to the poll. No core counts as
  // exited, while a state that cannot be read does not: the Result has to hold a value, and the
  // optional inside it too.
  bool core_exited() {
    auto guard = state_->lock();
    if (!guard->core)
      return true;
    auto state = guard->core->exit_code_if_exited();
    return state && state->has_value();
  }

  void poll_at(double seconds_after_connect) {
    // The time is handed over as a function, so the poll itself decides when to read it.
    refresh_core_status(app_, [this, seconds_after_connect] { return at(seconds_after_connect); });
  }

  Clock::time_point at(double seconds) const {
    return t0_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // Counts from the fake core's own record of requests, so it shows what was really sent. The
  // comparison adds 1 for a match and 0 otherwise.
  std::size_t traffic_requests() {
    std::size_t n = 0;
    for (const auto& r : fakes::fake_core_requests(runtime_))
      n += r["path"] == "/connections";
    return n;
  }

  // The download total comes first in the pair. It can be called while the core runs: later
  // answers use the new totals.
  void serve_totals(std::uint64_t down, std::uint64_t up) {
    behave({{"connections", {{"totals", {{down, up}}}}}});
  }

  // Includes the sample time, so a comparison tells a stored sample from a dropped one even when
  // the four numbers would be equal.
  struct Figures {
    std::uint64_t download_total, upload_total, download_bps, upload_bps;
    Clock::time_point sampled_at;
    bool operator==(const Figures&) const = default;
  };
  Figures figures() {
    auto g = state_->lock();
    return {g->download_total, g->upload_total, g->download_bps, g->upload_bps,
            g->traffic_sampled_at};
  }
  void set_figures(const Figures& f) {
    auto g = state_->lock();
    g->download_total = f.download_total;
    g->upload_total = f.upload_total;
    g->download_bps = f.download_bps;
    g->upload_bps = f.upload_bps;
    g->traffic_sampled_at = f.sampled_at;
  }

  // Read in binary so that "\r\n" is compared byte for byte. A missing file gives an empty text.
  std::string error_log() {
    std::ifstream in(runtime_ / "core-last-error.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create();
  shell::AppHandle app_ = shell_->handle();
  std::shared_ptr<StateLock> state_;
  Clock::time_point t0_ = Clock::now();
};

// A child the system no longer reports on (already reaped elsewhere).
class UnreadableChild final : public platform::ChildProcess {
 public:
  int pid() const override { return 0; }
  std::unique_ptr<platform::PipeReader> take_stderr() override { return nullptr; }
  // An error, not an empty optional, which would mean that the child is still running.
  Result<std::optional<std::uint32_t>> exit_code_if_exited() override {
    return fail(std::string("No child processes (os error 10)"));
  }
  Result<std::uint32_t> wait() override {
    return fail(std::string("No child processes (os error 10)"));
  }
  Result<std::optional<std::uint32_t>> wait_until(platform::Deadline) override {
    return fail(std::string("No child processes (os error 10)"));
  }
  // Succeeds although nothing can be waited for, so ending the core does not add an error of its
  // own to the one under test.
  Status terminate() override { return {}; }
};

// The message quotes the last stderr line that is not blank, without colour codes and outer
// blanks: from "starting", the coloured FATAL line and "  " it takes "FATAL[0000] fatal error: x".
// If stderr has nothing but blanks, the advice to reconnect stands there instead. The log drops
// the colour codes as well but keeps line ends and blank lines.
TEST_F(CoreStatus, ExitedCoreIsTakenOutOnceWithWhyItEnded) {
  struct Case {
    std::string mode;
    json run;
    std::string error;
    std::string log;
    std::size_t strict_events;
    // A core whose state cannot be read counts as exited.
    bool state_unreadable = false;
  };
  const Case cases[] = {
      {"rule",
       {{"exit_code", 1},
        {"stderr", "starting\n\x1b[31mFATAL\x1b[0m[0000] fatal error: x\r\n  \n"}},
       "VPN Core 已退出（exit code: 1）：FATAL[0000] fatal error: x",
       "exit code: 1\nstarting\nFATAL[0000] fatal error: x\r\n  \n",
       0},
      {"strict",
       {{"exit_code", 0}},
       "VPN Core 已退出（exit code: 0），请重连",
       "exit code: 0\n",
       1},
      {"global",
       {{"exit_code", 3}, {"stderr", " \n"}},
       "VPN Core 已退出（exit code: 3），请重连",
       "exit code: 3\n \n",
       0},
      {"rule", nullptr,
       "VPN Core 已退出（Could not monitor VPN Core: No child processes (os error 10)），请重连",
       "Could not monitor VPN Core: No child processes (os error 10)\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    shell_->clear_events();
    if (c.state_unreadable) {
      write_config(port_, secret_);
      // No process, no stderr reader and an empty thread, so there is nothing to join. The
      // configuration path is the real one, because its removal is checked below.
      install(std::make_unique<CoreProcess>(std::make_unique<UnreadableChild>(), nullptr, config_,
                                            nullptr, std::thread{}),
              c.mode);
    } else {
      connect({{"run", c.run}}, c.mode);
    }
    {
      auto g = state_->lock();
      // Values other than the cleared ones, so that a field the poll forgot to reset shows up.
      g->rtt_ms = 12;
      g->node_load_percent = 40;
      g->node_load_sampled_at = 1700000000;
      g->download_total = g->upload_total = g->download_bps = g->upload_bps = 9;
    }
    if (!c.state_unreadable) {
      // The exit takes a moment. A poll before it would find a running core and try to take a
      // sample.
      ASSERT_TRUE(fakes::eventually([&] { return core_exited(); }));
    }

    // The second poll finds no core any more. It must neither send the strict event again nor
    // overwrite the error and the log.
    for (int poll = 0; poll < 2; ++poll)
      refresh_core_status(app_);

    auto g = state_->lock();
    EXPECT_EQ(g->core, nullptr);
    EXPECT_EQ(g->status, "error");
    EXPECT_EQ(g->error, c.error);
    EXPECT_EQ(g->controller_port, 0);
    EXPECT_EQ(g->controller_secret, "");
    EXPECT_EQ(g->rtt_ms, std::nullopt);
    EXPECT_EQ(g->node_load_percent, std::nullopt);
    // The time of the load sample survives, although the load itself is cleared.
    EXPECT_EQ(g->node_load_sampled_at, 1700000000u);
    EXPECT_EQ(g->download_total + g->upload_total + g->download_bps + g->upload_bps, 0u);
    g.unlock();
    // The log of the case before is still in place at the start of a case, so the exact match also
    // shows that it is replaced and not appended to.
    EXPECT_EQ(error_log(), c.log);
    EXPECT_FALSE(std::filesystem::exists(config_));
    auto strict = shell_->events_named(kStrictProtectionEndedEvent);
    EXPECT_EQ(strict.size(), c.strict_events);
    for (const auto& e : strict)
      EXPECT_EQ(e.payload, "null");
    // The poll changes the state without announcing it by this event.
    EXPECT_TRUE(shell_->events_named("runtime-updated").empty());
  }
}

TEST_F(CoreStatus, RatesComeFromTwoSamples) {
  connect_ready();
  serve_totals(1000, 100);
  poll_at(2.0);
  // From 0 at t0_ to 1000 and 100 after 2 s: 500 and 50 per second.
  EXPECT_EQ(figures(), (Figures{1000, 100, 500, 50, at(2.0)}));
  {
    auto g = state_->lock();
    EXPECT_NE(g->core, nullptr);
    EXPECT_EQ(g->status, "connected");
  }

  serve_totals(3000, 150);
  poll_at(3.0);
  // Measured from the sample before and not from the connection: (3000 - 1000) / 1 s = 2000 and
  // (150 - 100) / 1 s = 50.
  EXPECT_EQ(figures(), (Figures{3000, 150, 2000, 50, at(3.0)}));

  // Counters that went down give no rate but are stored.
  serve_totals(100, 150);
  poll_at(3.1);
  EXPECT_EQ(figures(), (Figures{100, 150, 0, 0, at(3.1)}));
}

// The page polls every 800 ms all day: each sample goes over the connection
// the first one opened, not a new one.
TEST_F(CoreStatus, SamplesShareOneConnection) {
  // Lets the fake core answer up to 100 requests on one connection, so that a new one would be the
  // client's doing.
  connect_ready({{"run", {{"keep_alive_requests", 100}}}});
  serve_totals(1000, 100);
  // Requests made while waiting for the core may be on record already, so only the last three are
  // compared.
  const std::size_t before = traffic_requests();
  for (double at : {1.0, 2.0, 3.0})
    poll_at(at);
  std::vector<int> ports;
  for (const auto& r : fakes::fake_core_requests(runtime_)) {
    if (r["path"] == "/connections")
      ports.push_back(r["remote_port"].get<int>());
  }
  ASSERT_EQ(ports.size(), before + 3);
  // The client's port stands for the connection: a new one would normally come from another port,
  // and the set would hold more than one.
  EXPECT_EQ(std::set<int>(ports.end() - 3, ports.end()).size(), 1u);
}

// A fraction and a negative number are not usable totals, so 500 and 600 stay. The answer still
// counts as a sample: the rates fall from 7 to 0 and the time moves on, unlike after a failed
// request.
TEST_F(CoreStatus, CountersThatAreNotIntegersKeepTheirTotals) {
  connect_ready();
  set_figures({500, 600, 7, 7, t0_});
  behave({{"connections", {{"body", R"({"downloadTotal":12.5,"uploadTotal":-3})"}}}});
  poll_at(1.0);
  EXPECT_EQ(figures(), (Figures{500, 600, 0, 0, at(1.0)}));
}

// Intervals below 0.25 s count as 0.25 s, so 2000 bytes in 0.1 s or in no time give 8000, and
// there is no division by zero. Fractions are cut off: 1 byte in 3 s gives 0. A result too large
// for the type stays at its maximum. UINT64_MAX becomes 2^64 as a double, so half of it is exactly
// 2^63.
TEST(TrafficRate, ClampsTheIntervalAndTheResult) {
  struct Case {
    std::uint64_t new_total, old_total;
    double elapsed;
    std::uint64_t rate;
  };
  const Case cases[] = {
      {3000, 1000, 1.0, 2000},
      {3000, 1000, 0.1, 8000},
      {3000, 1000, 0.0, 8000},
      {100, 5000, 1.0, 0},
      {5000, 5000, 1.0, 0},
      {1001, 1000, 3.0, 0},
      {UINT64_MAX, 0, 0.25, UINT64_MAX},
      {UINT64_MAX, 0, 1.0, UINT64_MAX},
      {UINT64_MAX, 0, 2.0, 1ull << 63},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(traffic_rate(c.new_total, c.old_total, c.elapsed), c.rate)
        << c.new_total << " " << c.old_total << " " << c.elapsed;
  }
}

// The totals of 1 sent along in four of the cases would be accepted in a good answer, so only the
// named fault can keep them out. A stored sample would also replace t0_ by the poll's time.
TEST_F(CoreStatus, AFailedSampleChangesNothing) {
  connect_ready();
  struct Case {
    const char* name;
    json connections;
    std::string secret;
  };
  const Case cases[] = {
      {"wrong secret", {{"totals", {{1, 1}}}}, "wrong"},
      {"server error", {{"status", 500}, {"totals", {{1, 1}}}}, secret_},
      {"not json", {{"body", "not json"}}, secret_},
      {"slower than the limit", {{"delay_ms", 700}, {"totals", {{1, 1}}}}, secret_},
      {"one byte over 1 MiB",
       {{"pad_to", kControllerAnswerLimit + 1}, {"totals", {{1, 1}}}},
       secret_},
  };
  const Figures before{500, 600, 7, 8, t0_};
  for (const auto& c : cases) {
    behave({{"connections", c.connections}});
    set_figures(before);
    // Set in the state and not in the core, so the request goes out with a secret the controller
    // does not accept.
    state_->lock()->controller_secret = c.secret;
    poll_at(1.0);
    EXPECT_EQ(figures(), before) << c.name;
  }
}

// The limit is inclusive: one byte more is rejected in the test above. The padding adds only
// length, and the totals are read as usual.
TEST_F(CoreStatus, AnAnswerOfExactly1MiBIsASample) {
  connect_ready();
  behave({{"connections", {{"pad_to", kControllerAnswerLimit}, {"totals", {{3000, 1000}}}}}});
  poll_at(1.0);
  EXPECT_EQ(figures(), (Figures{3000, 1000, 3000, 1000, at(1.0)}));
}

TEST_F(CoreStatus, NoRequestUnlessConnectedWithAPort) {
  connect_ready();
  serve_totals(1000, 1000);
  struct Case {
    const char* status;
    std::uint16_t port;
  };
  // Every case breaks one condition and keeps the other, so both are shown to matter: two have a
  // port but another status, and the last is connected without a port.
  const Case cases[] = {{"routing", port_}, {"stopped", port_}, {"connected", 0}};
  for (const auto& c : cases) {
    {
      auto g = state_->lock();
      g->status = c.status;
      g->controller_port = c.port;
    }
    std::size_t requests = traffic_requests();
    poll_at(1.0);
    // Looking at the figures alone would not do: a request that failed would leave them unchanged
    // too.
    EXPECT_EQ(traffic_requests(), requests) << c.status;
    EXPECT_EQ(figures().download_total, 0u) << c.status;
  }
}

TEST_F(CoreStatus, SampleOfAReplacedConnectionIsDropped) {
  connect_ready();
  struct Case {
    const char* name;
    std::function<void(Runtime&)> replace;
    bool kept;
  };
  const Case cases[] = {
      {"new secret", [](Runtime& r) { r.controller_secret = std::string(48, 'f'); }, false},
      {"new port",
       [](Runtime& r) { r.controller_port = static_cast<std::uint16_t>(r.controller_port + 1); },
       false},
      // The same delay with nothing replaced: the sample is stored.
      {"unchanged", [](Runtime& r) { r.rtt_ms = 1; }, true},
  };
  for (const auto& c : cases) {
    {
      // Undoes what the case before put in, otherwise the request would not reach the core or
      // would be refused.
      auto g = state_->lock();
      g->controller_port = port_;
      g->controller_secret = secret_;
    }
    set_figures({0, 0, 0, 0, t0_});
    // The delay keeps the request out long enough for the replacement to fall between sending and
    // storing.
    behave({{"connections", {{"delay_ms", 250}, {"totals", {{4000, 4000}}}}}});
    std::size_t requests = traffic_requests();
    // The thread has to be joined before it is destroyed, or the program is ended. That is why the
    // check below is an EXPECT: an ASSERT would return past the join.
    std::thread poll([&] { poll_at(1.0); });
    // Replace the connection while the request is out.
    EXPECT_TRUE(fakes::eventually([&] { return traffic_requests() > requests; }));
    // Getting the lock here relies on the poll not holding it during its request. Otherwise the
    // replacement would wait until the sample was already stored.
    c.replace(*state_->lock());
    poll.join();
    // Stored, 4000 bytes in 1 s give a rate equal to the total. Dropped, even the sample time
    // stays at t0_.
    Figures expected = c.kept ? Figures{4000, 4000, 4000, 4000, at(1.0)} : Figures{0, 0, 0, 0, t0_};
    EXPECT_EQ(figures(), expected) << c.name;
  }
}

// The core has exited, so a working poll would take it out and write the log. Both remaining
// undone shows that the poll stopped at the lock.
TEST_F(CoreStatus, UnusableStateLockEndsThePoll) {
  connect({{"run", {{"exit_code", 1}}}});
  ASSERT_TRUE(fakes::eventually([&] { return core_exited(); }));
  try {
    // The guard has to be inside the try block: it is released while the exception unwinds, and
    // that is what makes the lock unusable for the poll.
    auto g = state_->lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  refresh_core_status(app_);
  // Direct access through lock() still works after the fault, which TearDown relies on to end the
  // core.
  EXPECT_NE(state_->lock()->core, nullptr);
  EXPECT_FALSE(std::filesystem::exists(runtime_ / "core-last-error.log"));
}

}  // namespace
}  // namespace kiv
