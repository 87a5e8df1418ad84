/*
 * Tests the background refresh of the account, refresh_profile, and the loop that repeats it. A
 * test signs in, queues a profile answer, runs the refresh, and then compares up to four traces:
 * the requests sent, the runtime state, session.bin and the events for the page. Two gates shape
 * the flow: the refresh gate is tried before anything is sent, the lifecycle gate only once the
 * answer is there. If either is taken, the refresh gives up instead of waiting.
 */
#include "service/profile_refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "account_fixture.h"
#include "fakes/core/fake_core.h"
#include "records/answer_bounds.h"
#include "service/account_access.h"
#include "service/service_seams.h"
#include "service/service_texts.h"
#include "service/update_required.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using fakes::Reply;
using testing::AccountFixture;
using testing::answer;
using testing::kAccountEvent;
using testing::payload_json;
using testing::saved_session;

class RefreshProfile : public AccountFixture {
 protected:
  // On a thread of its own, as the loop and the focus threads run it.
  void refresh_on_other_thread() {
    // Joined at once, so the caller can check the effects right after. The gate that a test holds
    // stays with the test's own thread, and the refresh meets it as a stranger would.
    std::thread([this] { refresh_profile(app); }).join();
  }
};

TEST_F(RefreshProfile, SendsNothingWithoutAClaimedAccountSession) {
  // Three states must stay silent: signed out, signed in without an account session, and signed in
  // with one that was not claimed.
  Session no_account_session = saved_session();
  no_account_session.account_session.reset();
  Session unclaimed = saved_session();
  unclaimed.migration.claimed = false;
  refresh_profile(app);  // signed out
  for (const Session& session : {no_account_session, unclaimed}) {
    sign_in_before(session);
    refresh_profile(app);
  }
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

TEST_F(RefreshProfile, ReturnsAtOnceWhileAnotherRefreshRuns) {
  sign_in_before(saved_session());
  // Held until the test ends. A refresh that waited for the gate instead of trying it would never
  // come back from the join.
  auto running = refresh_gate->try_lock();
  ASSERT_TRUE(running);
  refresh_on_other_thread();
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
}

TEST_F(RefreshProfile, AnAnswerArrivingDuringALifecycleOperationIsDropped) {
  sign_in_before(saved_session());
  // Taken before the refresh, so that an unwanted rewrite shows up as different bytes.
  const std::string session_bytes = file("session.bin");
  auto changed = payload_json();
  changed["subscription"]["used_bytes"] = 500;
  service.answer_profile(answer(changed));

  auto operation = lifecycle_gate->try_lock();
  ASSERT_TRUE(operation);
  refresh_on_other_thread();

  // The request did go out, so the answer was dropped after the fetch. The 500 used bytes must not
  // appear in memory, on disk or as an event.
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(file("session.bin"), session_bytes);
  with_state([](Runtime& r) { EXPECT_EQ(r.login_session, saved_session()); });
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

TEST_F(RefreshProfile, AppliesOnlyTheAccountFiguresAndTellsThePage) {
  sign_in_before(saved_session());
  auto changed = payload_json();
  changed["account"]["display_name"] = "Ada L.";
  changed["subscription"]["used_bytes"] = 500;
  changed["access"] = {{"allowed", true}, {"reason", "fine"}};
  // The rest of the answer is not the background refresh's to take, and
  // fails nothing even beyond the answer bounds.
  changed["connection"]["server"] = "elsewhere.example:1";
  // One byte over each bound, so checking the whole answer would fail the refresh and lose the
  // wanted figures with it.
  changed["connection"]["tls"]["sni"] = std::string(kMaxServerNameBytes + 1, 's');
  changed["session"]["token"] = std::string(kMaxAnswerTextBytes + 1, 't');
  changed["migration"]["can_auto_claim"] = true;
  service.answer_profile(answer(changed));

  refresh_profile(app);

  // Built from the old session with just three changes, one each in account, subscription and
  // access; server, token and migration must keep their saved values.
  Session expected = saved_session();
  expected.account.display_name = "Ada L.";
  expected.subscription.used_bytes = 500;
  expected.access.reason = "fine";
  with_state([&](Runtime& r) { EXPECT_EQ(r.login_session, expected); });
  // Memory and disk have to agree, or a restart would bring back the old figures.
  EXPECT_EQ(session_on_disk(), expected);
  EXPECT_EQ(runtime_updates(), std::vector<std::string>{kAccountEvent});
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer tok-old");
}

TEST_F(RefreshProfile, OnlyAnExpiredSignInLeavesATraceOfAFailure) {
  sign_in_before(saved_session());
  const std::string session_bytes = file("session.bin");
  // A failing status, a closed connection and an unreadable body: each must pass without a trace,
  // since the next refresh simply tries again.
  service.answer_profile(Reply::json(500, "{}"));
  service.answer_profile(Reply::close());
  service.answer_profile(Reply::json(200, "not json"));
  for (int i = 0; i < 3; ++i)
    refresh_profile(app);
  with_state([](Runtime& r) { EXPECT_EQ(r.migration_error, ""); });

  service.answer_profile(Reply::json(401, "{}"));
  refresh_profile(app);
  with_state([](Runtime& r) {
    // An expired sign-in is only noted in migration_error. The user stays signed in with the same
    // session, in memory and on disk, and the page gets no event.
    EXPECT_EQ(r.migration_error, LOGIN_EXPIRED_TEXT);
    EXPECT_EQ(r.login_session, saved_session());
  });
  EXPECT_EQ(file("session.bin"), session_bytes);
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

TEST_F(RefreshProfile, ABlockStopsTheCoreSetsTheErrorAndStillTellsThePage) {
  sign_in_before(saved_session());
  connect_core();
  // Read while the core still runs; after the refresh the pid is needed to check that the process
  // itself is gone, not just the pointer to it.
  const auto pid = fakes::fake_core_pid(runtime_dir());
  ASSERT_TRUE(pid);
  auto blocked = payload_json();
  blocked["access"] = {{"allowed", false}, {"reason", "expired"}};
  service.answer_profile(answer(blocked));

  refresh_profile(app);

  EXPECT_TRUE(fakes::process_gone(*pid));
  with_state([](Runtime& r) {
    EXPECT_EQ(r.core, nullptr);
    EXPECT_EQ(r.controller_secret, "");
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, texts::kNoActivePlan);
    // The blocked access is stored like any other answer, so the session itself says why the core
    // was stopped.
    EXPECT_EQ(r.login_session->access.allowed, false);
  });
  EXPECT_EQ(session_on_disk()->access.reason, "expired");
  EXPECT_EQ(runtime_updates(), std::vector<std::string>{kAccountEvent});
}

// A cleared block text takes its "error" status along, unless a core runs.
TEST_F(RefreshProfile, ClearsTheErrorOnlyWhenItStillShowsTheOldBlock) {
  struct Case {
    const char* name;
    std::uint64_t used_before;  // the quota is 1000
    bool core_running;
    std::string error;
    std::string expected_error;
    std::string expected_status;
  };
  const std::string exhausted(texts::kQuotaExhausted);
  // Whether the text belongs to an old block is worked out from the session before the refresh.
  // With 1000 of 1000 used that session was blocked and its text matches, so it is cleared; with
  // 10 of 1000 it was not, so the same text must come from elsewhere and stays, status included.
  const Case cases[] = {
      {"old block text", 1000, false, exhausted, "", "stopped"},
      {"old block text while a core runs", 1000, true, exhausted, "", "connected"},
      {"another text", 1000, false, "内核已退出", "内核已退出", "error"},
      {"the text without an old block", 10, false, exhausted, exhausted, "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session before = saved_session();
    before.subscription.used_bytes = c.used_before;
    sign_in_before(before);
    if (c.core_running)
      connect_core();
    with_state([&](Runtime& r) {
      r.status = c.core_running ? "connected" : "error";
      r.error = c.error;
    });
    service.answer_profile(answer(payload_json()));  // 10 of 1000 used
    refresh_profile(app);
    with_state([&](Runtime& r) {
      EXPECT_EQ(r.error, c.expected_error);
      EXPECT_EQ(r.status, c.expected_status);
      EXPECT_EQ(r.login_session->subscription.used_bytes, 10u);
    });
    // Ended outside the state lock.
    with_state([](Runtime& r) { return std::move(r.core); }).reset();
  }
}

// The update state stops the result, not the request: the fetch is made and its answer then
// discarded, leaving session, file and page as they were.
TEST_F(RefreshProfile, InTheUpdateRequiredStateFetchesButAppliesNothing) {
  sign_in_before(saved_session());
  const std::string session_bytes = file("session.bin");
  with_state([](Runtime& r) { r.update_required = true; });
  auto changed = payload_json();
  changed["subscription"]["used_bytes"] = 500;
  service.answer_profile(answer(changed));

  refresh_profile(app);

  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(file("session.bin"), session_bytes);
  with_state([](Runtime& r) { EXPECT_EQ(r.login_session, saved_session()); });
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

// Unlike the monitor's directory call, this background request does enter the update state on the
// marker. The page gets the update event alone, without an account event.
TEST_F(RefreshProfile, ARefusedClientVersionEntersTheUpdateRequiredState) {
  sign_in_before(saved_session());
  service.answer_profile(Reply::json(426, R"({"error":"client_update_required"})"));
  refresh_profile(app);
  with_state([](Runtime& r) {
    EXPECT_TRUE(r.update_required);
    EXPECT_EQ(r.error, UPDATE_REQUIRED_TEXT);
  });
  EXPECT_EQ(runtime_updates(), std::vector<std::string>{R"("client_update_required")"});
}

TEST_F(RefreshProfile, TheLoopRefreshesAtOnceThenAfterEachInterval) {
  sign_in_before(saved_session());
  for (int i = 0; i < 3; ++i)
    service.answer_profile(answer(payload_json()));
  std::vector<std::size_t> requests_before_pause;
  std::vector<std::chrono::seconds> pauses;
  // The callback takes the place of the real pause: it gets the interval and returns whether to go
  // on. Returning false at the third call ends the loop after three refreshes.
  run_profile_refresh_loop(app, [&](std::chrono::seconds interval) {
    requests_before_pause.push_back(service.requests().size());
    pauses.push_back(interval);
    return pauses.size() < 3;
  });
  // One request before the first pause shows that the loop does not begin by waiting; each later
  // pause sees exactly one more.
  EXPECT_EQ(requests_before_pause, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace kiv
