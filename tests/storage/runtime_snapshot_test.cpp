/*
 * Checks how the runtime's state is turned into the snapshot the page shows. Each test builds a
 * Runtime, alone or with a signed-in session, and passes it with a fixed clock to state_snapshot,
 * so the ages of samples do not depend on the machine's time. Account fields come from the
 * session, the live figures need a connected status, and the round trip and node load must also be
 * recent. Only the last test reads the real clock.
 */
#include "storage/runtime_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kiv {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'800'000'000;
// Two clocks, because the samples are stamped differently: the round trip's age is taken on the
// monotonic clock, the node load's in Unix seconds.
const SnapshotClock kClock{.monotonic = Runtime::Clock::time_point(1000h), .unix_seconds = kNow};

Session signed_in_session() {
  Session s;
  s.account.display_name = "小明";
  s.subscription.used_bytes = 7;
  s.subscription.quota_bytes = 100;
  s.subscription.period_end_ts = 1'900'000'000;
  s.connection.node_id = "hk-1";
  // An account session together with a claimed migration makes this session usable; the test of
  // reauthentication takes away one of them at a time.
  s.account_session = AccountSession{.token = "t", .expires_at = ""};
  s.migration = {.claimed = true, .can_auto_claim = true};
  return s;
}

// Connected with every figure set and freshly sampled.
Runtime connected_runtime() {
  Runtime rt;
  rt.status = "connected";
  rt.login_session = signed_in_session();
  rt.rtt_ms = 42;
  // Both samples are well within their limits, 1 s of 6 here and 10 s of 45 for the load, so a
  // test that changes one thing sees the effect of that alone.
  rt.rtt_sampled_at = kClock.monotonic - 1s;
  rt.node_load_percent = 33;
  rt.node_load_sampled_at = kNow - 10;
  rt.download_bps = 1000;
  rt.upload_bps = 200;
  return rt;
}

TEST(StateSnapshot, WithoutASessionTheAccountFieldsAreEmpty) {
  Runtime rt;
  rt.settings.mode = "global";
  rt.settings.selected_node_id = "jp-2";
  rt.error = "内核已退出";
  rt.tip = "tip";
  rt.migration_error = "账号服务暂时不可用，旧连接已保留";
  rt.update_required = true;
  // The optional must hold a notice before its fields can be set through the arrow.
  rt.update_notice = UpdateNotice{};
  rt.update_notice->version = "0.3.0";
  rt.update_notice->mandatory = true;

  const StateSnapshot s = state_snapshot(rt, kClock);
  EXPECT_FALSE(s.activated);
  EXPECT_FALSE(s.reauth_required);
  EXPECT_FALSE(s.account_mode);
  EXPECT_FALSE(s.migration_claimed);
  EXPECT_FALSE(s.can_auto_claim);
  EXPECT_EQ(s.account, "");
  EXPECT_EQ(s.used_bytes, 0u);
  EXPECT_EQ(s.quota_bytes, 0u);
  EXPECT_EQ(s.reset_at, 0u);
  // With no session there is no node to name, so a fixed text takes its place. The selection comes
  // from the settings and is kept.
  EXPECT_EQ(s.node_id, "当前节点");
  EXPECT_EQ(s.selected_node_id, "jp-2");
  EXPECT_EQ(s.mode, "global");
  EXPECT_EQ(s.status, "stopped");
  // The error, tip, migration error and update fields do not need a session.
  EXPECT_EQ(s.error, "内核已退出");
  EXPECT_EQ(s.tip, "tip");
  EXPECT_EQ(s.migration_error, "账号服务暂时不可用，旧连接已保留");
  EXPECT_TRUE(s.update_required);
  EXPECT_EQ(s.update_notice, rt.update_notice);
}

TEST(StateSnapshot, ASessionFillsTheAccountFields) {
  const Runtime rt = connected_runtime();
  const StateSnapshot s = state_snapshot(rt, kClock);
  EXPECT_TRUE(s.activated);
  EXPECT_FALSE(s.reauth_required);
  EXPECT_TRUE(s.account_mode);
  EXPECT_TRUE(s.migration_claimed);
  EXPECT_TRUE(s.can_auto_claim);
  EXPECT_EQ(s.account, "小明");
  EXPECT_EQ(s.used_bytes, 7u);
  EXPECT_EQ(s.quota_bytes, 100u);
  EXPECT_EQ(s.reset_at, 1'900'000'000u);
  EXPECT_EQ(s.node_id, "hk-1");
  EXPECT_EQ(s.selected_node_id, "hk-1");
  EXPECT_EQ(s.rtt_ms, 42u);
  EXPECT_EQ(s.node_load_percent, 33u);
  EXPECT_EQ(s.download_bps, 1000u);
  EXPECT_EQ(s.upload_bps, 200u);
}

// Which node the page shows as current and which as chosen.
TEST(StateSnapshot, NodeIdsFallBackInOrder) {
  // The current node is the session's, or else the fixed text. The chosen one is the selection,
  // then the session's node, then empty; the fixed text does not appear there. In the second row
  // the two differ: "hk-1" is current while "jp-2" is chosen.
  const struct {
    const char* name;
    bool session;
    std::string connection_node;
    std::string selected;
    std::string node_id;
    std::string selected_node_id;
  } cases[] = {
      {"session node, nothing selected", true, "hk-1", "", "hk-1", "hk-1"},
      {"selection wins over the session's node", true, "hk-1", "jp-2", "hk-1", "jp-2"},
      {"session without a node", true, "", "", "当前节点", ""},
      {"session without a node, selection set", true, "", "jp-2", "当前节点", "jp-2"},
      {"no session, nothing selected", false, "", "", "当前节点", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    if (c.session) {
      rt.login_session = signed_in_session();
      rt.login_session->connection.node_id = c.connection_node;
    }
    rt.settings.selected_node_id = c.selected;
    const StateSnapshot s = state_snapshot(rt, kClock);
    EXPECT_EQ(s.node_id, c.node_id);
    EXPECT_EQ(s.selected_node_id, c.selected_node_id);
  }
}

TEST(StateSnapshot, ReauthenticationIsAskedForAnUnusableSessionOrAnExpiredLogin) {
  const std::string expired(LOGIN_EXPIRED_TEXT);
  // Two separate causes lead to true: a session that lacks its account session or its claim, and a
  // migration error equal to the expired text, with or without a session. The row with a trailing
  // blank shows that the whole text is compared, and the last row that a missing session alone
  // does not ask.
  const struct {
    const char* name;
    bool session;
    bool account_session;
    bool claimed;
    std::string migration_error;
    bool reauth;
  } cases[] = {
      {.name = "usable session",
       .session = true,
       .account_session = true,
       .claimed = true,
       .migration_error = "",
       .reauth = false},
      {.name = "usable session, another failure text",
       .session = true,
       .account_session = true,
       .claimed = true,
       .migration_error = "账号服务连接超时，旧连接已保留",
       .reauth = false},
      {.name = "no account session",
       .session = true,
       .account_session = false,
       .claimed = true,
       .migration_error = "",
       .reauth = true},
      {.name = "migration not claimed",
       .session = true,
       .account_session = true,
       .claimed = false,
       .migration_error = "",
       .reauth = true},
      {.name = "expired text without a session",
       .session = false,
       .account_session = false,
       .claimed = false,
       .migration_error = expired,
       .reauth = true},
      {.name = "expired text with a usable session",
       .session = true,
       .account_session = true,
       .claimed = true,
       .migration_error = expired,
       .reauth = true},
      {.name = "expired text with a trailing blank",
       .session = false,
       .account_session = false,
       .claimed = false,
       .migration_error = expired + " ",
       .reauth = false},
      {.name = "no session, no text",
       .session = false,
       .account_session = false,
       .claimed = false,
       .migration_error = "",
       .reauth = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    if (c.session) {
      rt.login_session = signed_in_session();
      if (!c.account_session)
        rt.login_session->account_session.reset();
      rt.login_session->migration.claimed = c.claimed;
    }
    rt.migration_error = c.migration_error;
    EXPECT_EQ(state_snapshot(rt, kClock).reauth_required, c.reauth);
  }
}

TEST(StateSnapshot, FiguresAreShownOnlyWhileConnected) {
  // "Connected" with a capital shows that the comparison is exact.
  for (const char* status : {"stopped", "authenticating", "tunneling", "routing", "reconnecting",
                             "error", "Connected"}) {
    SCOPED_TRACE(status);
    Runtime rt = connected_runtime();
    rt.status = status;
    const StateSnapshot s = state_snapshot(rt, kClock);
    // Round trip and load become absent, while the speeds, which are plain numbers, fall to 0. The
    // runtime still holds fresh values, so the status alone hides them.
    EXPECT_EQ(s.rtt_ms, std::nullopt);
    EXPECT_EQ(s.node_load_percent, std::nullopt);
    EXPECT_EQ(s.download_bps, 0u);
    EXPECT_EQ(s.upload_bps, 0u);
  }
}

TEST(StateSnapshot, RoundTripIsShownForLessThanSixSeconds) {
  // The limit itself is outside: 5999 ms is shown and 6000 ms is not.
  const struct {
    Runtime::Clock::duration age;
    bool shown;
  } cases[] = {
      {0ms, true},
      {5900ms, true},
      {5999ms, true},
      {6000ms, false},
      {60s, false},
      // A sampling time after the reading counts as no age.
      {-1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count());
    Runtime rt = connected_runtime();
    // Subtracting the age of -1 s puts the sample one second after the reading.
    rt.rtt_sampled_at = kClock.monotonic - c.age;
    EXPECT_EQ(state_snapshot(rt, kClock).rtt_ms,
              c.shown ? std::optional<std::uint32_t>(42) : std::nullopt);
  }

  Runtime never_sampled = connected_runtime();
  // The sampling time is still fresh here: a recent time does not stand in for a missing value.
  never_sampled.rtt_ms.reset();
  EXPECT_EQ(state_snapshot(never_sampled, kClock).rtt_ms, std::nullopt);
}

TEST(StateSnapshot, NodeLoadIsShownUpTo45SecondsOldAnd5SecondsAhead) {
  // Both ends count as inside, from 45 s before the reading to 5 s after it. The values are
  // unsigned, so plain sums can wrap: UINT64_MAX - 2 plus 5 gives 2, and a sample at UINT64_MAX
  // would then seem too far ahead. Likewise 0 minus 5 would look like an enormous age.
  const struct {
    std::uint64_t now;
    std::uint64_t sampled;
    bool shown;
  } cases[] = {
      {kNow, kNow, true},
      {kNow, kNow - 45, true},
      {kNow, kNow - 46, false},
      {kNow, kNow + 5, true},
      {kNow, kNow + 6, false},
      {kNow, 0, false},  // never sampled
      // A wall clock before 1970 reads 0: only a sample stamped at most 5 s
      // after the epoch passes.
      {0, 5, true},
      {0, 6, false},
      // The tolerance ahead does not wrap around.
      {UINT64_MAX, UINT64_MAX, true},
      {UINT64_MAX - 2, UINT64_MAX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("now " + std::to_string(c.now) + ", sampled " + std::to_string(c.sampled));
    Runtime rt = connected_runtime();
    rt.node_load_sampled_at = c.sampled;
    // Only the wall clock changes between the cases; the monotonic reading stays as it was.
    const SnapshotClock clock{.monotonic = kClock.monotonic, .unix_seconds = c.now};
    EXPECT_EQ(state_snapshot(rt, clock).node_load_percent,
              c.shown ? std::optional<std::uint8_t>(33) : std::nullopt);
  }

  Runtime no_value = connected_runtime();
  no_value.node_load_percent.reset();
  EXPECT_EQ(state_snapshot(no_value, kClock).node_load_percent, std::nullopt);
}

TEST(StateSnapshot, TheSystemClockReadsTheWallClockInUnixSeconds) {
  // Read first and cut to whole seconds, so the clock read next cannot be lower unless the system
  // time is set back in between. The 5 s above leave room for a slow machine.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const SnapshotClock clock = system_snapshot_clock();
  EXPECT_GE(clock.unix_seconds, static_cast<std::uint64_t>(before));
  EXPECT_LE(clock.unix_seconds, static_cast<std::uint64_t>(before) + 5);
}

}  // namespace
}  // namespace kiv
