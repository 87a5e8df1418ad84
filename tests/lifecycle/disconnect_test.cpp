/*
 * Checks what a disconnect leaves behind, from each state in a table and then in two situations of
 * their own. A case arranges the world, the parameterised test disconnects, and the answer, the
 * runtime, the files and the process are compared with the case. A disconnect that succeeds is
 * repeated to show that it changes nothing more. The last two tests cover the account data it must
 * keep and a lifecycle gate that can no longer be locked.
 */
#include "lifecycle/disconnect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fakes/core/fake_core.h"
#include "lifecycle/connection_world.h"
#include "service/update_required.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using testing::ConnectionWorld;

// On success `status` and `error` are expected in both the answer and the runtime. On refusal
// `error` is the text of the failure, and `status` is what the runtime must still show.
struct DisconnectCase {
  const char* name;
  std::function<void(ConnectionWorld&)> arrange;
  bool succeeds;
  std::string status;  // afterwards
  std::string error;   // afterwards; also the failure's text
  // GoogleTest prints a parameter through this; without it a failure would show the struct's raw
  // bytes.
  friend void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.name; }
};

void connected(ConnectionWorld& w) {
  w.connect_to();
}

// Changes only status and error. Called after `connected`, it leaves the core running under a
// half-way status.
void left_in(ConnectionWorld& w, std::string status, std::string error = "") {
  w.with_state([&](Runtime& r) {
    r.status = std::move(status);
    r.error = std::move(error);
  });
}

// Values other than zero, so the checks for zero and nullopt prove a reset.
void figures_left_behind(ConnectionWorld& w) {
  w.with_state([](Runtime& r) {
    r.rtt_ms = 40;
    r.node_load_percent = 55;
    r.download_bps = r.upload_bps = r.download_total = r.upload_total = 9;
  });
}

// Leaves the status alone. After `connected` it is still "connected", and the disconnect must turn
// it into "error" with this text kept, not into "stopped".
void update_required(ConnectionWorld& w) {
  w.with_state([](Runtime& r) {
    r.update_required = true;
    r.error = UPDATE_REQUIRED_TEXT;
  });
}

// Disconnect works from every state a user can be left in and never tells
// the page by an event.
const DisconnectCase kCases[] = {
    {"connected", connected, true, "stopped", ""},
    {"error without a core",
     [](ConnectionWorld& w) {
       left_in(w, "error", "VPN Core 已退出（exit code: 1），请重连");
       figures_left_behind(w);
     },
     true, "stopped", ""},
    {"stopped", [](ConnectionWorld& w) { left_in(w, "stopped"); }, true, "stopped", ""},
    {"update required while connected",
     [](ConnectionWorld& w) {
       connected(w);
       update_required(w);
     },
     true, "error", std::string(UPDATE_REQUIRED_TEXT)},
    {"update required without a core",
     [](ConnectionWorld& w) {
       left_in(w, "error");
       update_required(w);
     },
     true, "error", std::string(UPDATE_REQUIRED_TEXT)},
    // Only an operation that ended abnormally leaves a half-way status
    // without a core; one with a core is stopped all the same.
    {"routing without a core", [](ConnectionWorld& w) { left_in(w, "routing"); }, false, "routing",
     std::string(kDisconnectTooEarlyText)},
    {"reconnecting with a core",
     [](ConnectionWorld& w) {
       connected(w);
       left_in(w, "reconnecting");
     },
     true, "stopped", ""},
};

class Disconnect : public ConnectionWorld, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(Disconnect, EndsStoppedWithoutAnEvent) {
  const DisconnectCase& c = GetParam();
  c.arrange(*this);
  // Read before the disconnect, which takes the core out of the runtime. The pid is used only if
  // there was a core.
  const bool had_core = core_running();
  const auto pid = core_pid();

  auto answer = disconnect_blocking(app);

  ASSERT_EQ(answer.has_value(), c.succeeds) << (answer ? answer->status : answer.error());
  if (answer) {
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->error, c.error);
    EXPECT_EQ(answer->rtt_ms, std::nullopt);
    EXPECT_EQ(answer->node_load_percent, std::nullopt);
    EXPECT_EQ(answer->download_bps, 0u);
    EXPECT_EQ(answer->upload_bps, 0u);
    EXPECT_FALSE(core_running());
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    with_state([](Runtime& r) {
      EXPECT_EQ(r.controller_port, 0);
      EXPECT_EQ(r.controller_secret, "");
      EXPECT_EQ(r.download_total + r.upload_total, 0u);
    });
    if (had_core) {
      // Polled, because the process may take a moment to vanish after the answer.
      EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*pid); }));
    }
    // Again: the same answer.
    auto again = disconnect_blocking(app);
    ASSERT_TRUE(again) << again.error();
    // Compares the whole snapshot. The second call finds no core even where the first one did.
    EXPECT_EQ(*again, *answer);
  } else {
    EXPECT_EQ(answer.error(), c.error);
  }
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.status, c.status);
    // The refusal's text belongs to the answer, so the runtime's own error is not compared with
    // it.
    if (answer) {
      EXPECT_EQ(r.error, c.error);
    }
  });
  // For connected cases connect_to() has emptied the log, so an event here could only come from
  // the disconnects.
  EXPECT_THAT(status_events(), ::testing::IsEmpty());
}

// "update required while connected" becomes update_required_while_connected. Names must still
// differ after that, as GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(States, Disconnect, ::testing::ValuesIn(kCases), testing::CaseName());

TEST_F(ConnectionWorld, DisconnectKeepsTheAccountAndItsErrors) {
  connect_to();
  with_state([](Runtime& r) { r.migration_error = "账号服务暂时不可用，旧连接已保留"; });
  // A copy made under the lock, to compare with the session after the disconnect.
  const Session before = with_state([](Runtime& r) { return *r.login_session; });

  auto answer = disconnect_blocking(app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->migration_error, "账号服务暂时不可用，旧连接已保留");
  EXPECT_TRUE(answer->activated);
  with_state([&](Runtime& r) { EXPECT_EQ(r.login_session, before); });
}

TEST_F(ConnectionWorld, DisconnectBehindAPoisonedGateDoesNothing) {
  connect_to();
  auto gate = app.try_state<LifecycleGate>();
  // The exception unwinds through the held guard, which poisons the gate: later attempts to lock
  // it fail.
  EXPECT_THROW(
      {
        auto held = gate->lock();
        throw std::runtime_error("a body failed");
      },
      std::runtime_error);

  auto answer = disconnect_blocking(app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "lifecycle lock failed");
  // The core is left to the fixture's destructor, which needs the state lock but not the gate.
  EXPECT_TRUE(core_running());
}

}  // namespace
}  // namespace kiv
