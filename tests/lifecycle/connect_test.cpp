/*
 * Tests connect_blocking() from a prepared sign-in to its result: the answer, the status events,
 * the requests sent, and what is left in the runtime, the files and the core process. Three tables
 * drive the successes, the failures after a connect began and the refusals before it begins. The
 * single tests cover the fallback to a saved session, a session changed midway, lost events, the
 * start deadline, long output and the order with other operations. Each one first arranges the
 * session, the fake service and the fake core as far as it needs them, then connects.
 */
#include "lifecycle/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/core_start_limit.h"
#include "fakes/core/fake_core.h"
#include "lifecycle/connection_world.h"
#include "lifecycle/disconnect.h"
#include "lifecycle/get_state.h"
#include "lifecycle/sign_in.h"
#include "platform/core_process.h"
#include "service/service_texts.h"
#include "service/update_required.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using testing::ConnectionWorld;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::kNode1;
using testing::kNode2;
using testing::NodeRecord;
using testing::Profile;
using ::testing::StartsWith;

// Keeps the order of the service's log, so comparing the result checks the number and order of
// requests as well; methods and bodies are left out.
std::vector<std::string> request_paths(const fakes::AccountServiceFake& service) {
  std::vector<std::string> paths;
  for (const auto& request : service.requests())
    paths.push_back(request.path);
  return paths;
}

struct HappyCase {
  const char* name;
  std::string selected;  // before the connect
  std::vector<std::string> requests;
  NodeRecord connected_node;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const HappyCase& c, std::ostream* os) { *os << c.name; }
};

// Without a selection the profile's own record is used and becomes the
// selection; with one, that node's fresh record is fetched.
const HappyCase kHappyCases[] = {
    {"no node selected", "", {"/api/v2/profile"}, kNode1},
    {"a node selected", "n2", {"/api/v2/profile", "/api/v2/nodes/config"}, kNode2},
};

// ConnectionWorld is already a fixture, so only the parameter interface is added to it for
// GetParam().
class ConnectSucceeds : public ConnectionWorld, public ::testing::WithParamInterface<HappyCase> {};

TEST_P(ConnectSucceeds, EndsConnectedWithTheFilesSaved) {
  const HappyCase& c = GetParam();
  sign_in(testing::signed_in_session(kNode1), c.selected);
  // The profile carries kNode1 in both cases, and kNode2 is scripted only when a node is selected.
  // The second case therefore shows that the selected node wins over the profile's own.
  std::optional<NodeRecord> fetched;
  if (!c.selected.empty())
    fetched = kNode2;
  answer_refresh(Profile{.display_name = "Ada L.", .node = kNode1}, fetched);

  auto answer = connect_blocking(app);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_THAT(status_events(), ElementsAre("authenticating", "tunneling", "routing", "connected"));
  EXPECT_THAT(request_paths(service), ElementsAreArray(c.requests));
  EXPECT_EQ(answer->status, "connected");
  EXPECT_EQ(answer->error, "");
  EXPECT_EQ(answer->account, "Ada L.");
  EXPECT_EQ(answer->download_bps + answer->upload_bps, 0u);
  EXPECT_EQ(answer->selected_node_id, c.connected_node.node_id);
  EXPECT_TRUE(core_running());
  EXPECT_THAT(file_bytes(config_path()), ::testing::HasSubstr(c.connected_node.sni));

  const KnownNodeConfig known{c.connected_node.config_version, c.connected_node.server,
                              c.connected_node.sni};
  // The first three checks tie the runtime to the expected node; the last two compare the files
  // with the runtime, so memory and disk must agree.
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.login_session->connection.node_id, c.connected_node.node_id);
    EXPECT_EQ(r.settings.known_node_configs.at(c.connected_node.node_id), known);
    EXPECT_EQ(r.settings.selected_node_id, c.connected_node.node_id);
    EXPECT_EQ(session_file(), r.login_session);
    EXPECT_EQ(settings_file(), r.settings);
  });
}

// A TEST_P body runs only through such a line, once for each row of the table.
INSTANTIATE_TEST_SUITE_P(Selections, ConnectSucceeds, ::testing::ValuesIn(kHappyCases),
                         testing::CaseName());

// arrange runs after the sign-in and sets up what goes wrong; the other fields say what must be
// seen afterwards. migration_error is compared in full, while text only has to match the start of
// the answer.
struct FailureCase {
  const char* name;
  std::function<void(ConnectionWorld&)> arrange;
  std::string text;  // the answer, or its start
  std::vector<std::string> events;
  bool core_started;
  std::string migration_error;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// The refusal lies in the profile's content and is scripted through answer_refresh() like a good
// profile. The blocked row expects the reason "disabled" to reach the user as its Chinese text.
Profile blocked_profile() {
  return Profile{.allowed = false, .reason = "disabled"};
}

// Each way a connect can fail after it began: the status ends "error" with
// the text (the update-required path sets it itself), nothing is left
// running and no account state is saved.
const FailureCase kFailures[] = {
    {"sign-in expired at the service",
     [](ConnectionWorld& w) {
       // A 401 ends the connect, unlike a 500, after which the saved session is still used. The
       // expired text is expected both as the answer and as the migration error.
       w.service.answer_profile(fakes::Reply::json(401, R"({"error":"unauthorized"})"));
     },
     std::string(LOGIN_EXPIRED_TEXT),
     {"authenticating"},
     false,
     std::string(LOGIN_EXPIRED_TEXT)},
    // Nothing scripted: a request would fail the test.
    {"unclaimed session, no request",
     [](ConnectionWorld& w) {
       w.with_state([](Runtime& r) { r.login_session->migration.claimed = false; });
     },
     std::string(LOGIN_EXPIRED_TEXT),
     {"authenticating"},
     false,
     std::string(LOGIN_EXPIRED_TEXT)},
    {"client version refused",
     [](ConnectionWorld& w) {
       // This path adds an event of its own, so the row lists two events where the 401 row has
       // one.
       w.service.answer_profile(fakes::Reply::json(426, R"({"error":"client_update_required"})"));
     },
     std::string(UPDATE_REQUIRED_TEXT),
     {"authenticating", "client_update_required"},
     false,
     ""},
    {"account blocked",
     [](ConnectionWorld& w) { w.answer_refresh(blocked_profile(), std::nullopt); },
     "账号已停用",
     {"authenticating"},
     false,
     ""},
    {"core exits before it is ready",
     [](ConnectionWorld& w) {
       w.answer_refresh(Profile{}, std::nullopt);
       // The refresh succeeds, so the first thing to fail is the core's real run. Its stderr line,
       // behind the prefix, must open the answer.
       w.behave({{"run", {{"exit_code", 1}, {"stderr", "FATAL[0000] start service: boom\n"}}}});
     },
     "VPN Core 启动失败：FATAL[0000] start service: boom",
     {"authenticating", "tunneling", "routing"},
     true,
     ""},
    {"settings.json cannot be written",
     [](ConnectionWorld& w) {
       w.answer_refresh(Profile{}, std::nullopt);
       // The core has already been started when the save fails, so this row also checks that a
       // started core is ended again.
       w.block_file(w.settings_path());
     },
     std::string(texts::kSelectionNotSaved),
     {"authenticating", "tunneling", "routing"},
     true,
     ""},
};

class ConnectFails : public ConnectionWorld, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFails, EndsInErrorWithNothingLeftRunning) {
  const FailureCase& c = GetParam();
  const Session saved = testing::signed_in_session(kNode1);
  sign_in(saved);
  c.arrange(*this);
  // Taken after arrange, which may edit the session as the unclaimed row does, so the later
  // comparison shows only what the connect itself changed.
  const Session before = with_state([](Runtime& r) { return *r.login_session; });

  auto answer = connect_blocking(app);

  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith(c.text));
  // Takes the payload of every event whatever its name, so each must be a JSON string and be
  // listed in the row.
  std::vector<std::string> events;
  for (const auto& e : shell->events())
    events.push_back(nlohmann::json::parse(e.payload).get<std::string>());
  EXPECT_THAT(events, ElementsAreArray(c.events));
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.status, "error");
    // The runtime must keep the whole text the caller got, though the row gives only its start.
    EXPECT_EQ(r.error, answer.error());
    EXPECT_EQ(r.migration_error, c.migration_error);
    EXPECT_EQ(r.core, nullptr);
    EXPECT_EQ(r.login_session, before);
  });
  // A recorded command line means that the core was launched; rows that fail at the account steps
  // expect none.
  EXPECT_EQ(!fakes::fake_core_argv(runtime_dir()).empty(), c.core_started);
  // A row that fails before the launch has no pid to follow.
  if (auto pid = core_pid()) {
    EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*pid); }));
  }
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  // session.bin holds no new session: none written, or rolled back.
  auto file = session_file();
  EXPECT_TRUE(!file || *file == before);
}

INSTANTIATE_TEST_SUITE_P(Failures, ConnectFails, ::testing::ValuesIn(kFailures),
                         testing::CaseName());

// A 500 says nothing about the account itself, so the connect goes on with the saved session and
// succeeds. The trouble is still reported through migration_error, and session.bin must equal the
// session of the sign-in.
TEST_F(ConnectionWorld, AFailedRefreshConnectsWithTheSavedSession) {
  sign_in(testing::signed_in_session(kNode1), "n1");
  service.answer_profile(fakes::Reply::json(500, R"({"error":"internal"})"));

  auto answer = connect_blocking(app);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
  EXPECT_EQ(answer->migration_error, texts::kAccountUnavailable);
  EXPECT_THAT(status_events(), ElementsAre("authenticating", "tunneling", "routing", "connected"));
  EXPECT_EQ(session_file(), testing::signed_in_session(kNode1));
}

// Checks what the 426 answer leaves behind: two files in the data folder and the update_required
// flag, the same flag that the first refusal row sets by hand.
TEST_F(ConnectionWorld, ClientUpdateRefusalWritesTheUpdateFiles) {
  sign_in(testing::signed_in_session(kNode1));
  service.answer_profile(fakes::Reply::json(426, R"({"error":"client_update_required"})"));

  ASSERT_FALSE(connect_blocking(app));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "client-update-required"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "mandatory-update.json"));
  with_state([](Runtime& r) { EXPECT_TRUE(r.update_required); });
}

// succeeds splits the rows in two: either the answer is the current snapshot and text is not
// looked at, or it is a failure whose text must match in full.
struct RefusalCase {
  const char* name;
  std::function<void(ConnectionWorld&)> arrange;
  bool succeeds;  // answers the current snapshot
  std::string text;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// Refusals change nothing and send nothing, not even "authenticating".
const RefusalCase kRefusals[] = {
    {"update required while connected",
     [](ConnectionWorld& w) {
       // The flag wins over a running connection: the connect is refused, yet the core that is up
       // must keep running under the same pid.
       w.connect_to();
       w.with_state([](Runtime& r) { r.update_required = true; });
     },
     false, std::string(UPDATE_REQUIRED_TEXT)},
    {"already connected, whatever the status",
     [](ConnectionWorld& w) {
       // The running core decides, not the status: with "error" written over it, the connect still
       // succeeds and hands back a snapshot that says "error".
       w.connect_to();
       w.with_state([](Runtime& r) { r.status = "error"; });
     },
     true, ""},
    {"half-way without a core",
     [](ConnectionWorld& w) {
       // With no core running the status decides, and "reconnecting" counts as an operation under
       // way.
       w.sign_in(testing::signed_in_session());
       w.with_state([](Runtime& r) { r.status = "reconnecting"; });
     },
     false, std::string(kConnectInProgressText)},
    {"signed out", [](ConnectionWorld&) {}, false, std::string(texts::kSignInFirst)},
};

class ConnectRefuses : public ConnectionWorld, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnectRefuses, ChangesNothing) {
  const RefusalCase& c = GetParam();
  c.arrange(*this);
  // Both values are read after arrange, so they describe the state that the refusal has to leave
  // alone. Without a core the pid is empty and must stay empty.
  const auto pid = core_pid();
  const std::string status = with_state([](Runtime& r) { return r.status; });

  auto answer = connect_blocking(app);

  ASSERT_EQ(answer.has_value(), c.succeeds);
  if (answer) {
    EXPECT_EQ(answer->status, status);
  } else {
    EXPECT_EQ(answer.error(), c.text);
  }
  // These two checks cover arrange as well: a row that uses connect_to() passes only if that call
  // leaves nothing in either log.
  EXPECT_THAT(shell->events(), IsEmpty());
  EXPECT_THAT(service.requests(), IsEmpty());
  EXPECT_EQ(core_pid(), pid);
  with_state([&](Runtime& r) { EXPECT_EQ(r.status, status); });
}

INSTANTIATE_TEST_SUITE_P(Refusals, ConnectRefuses, ::testing::ValuesIn(kRefusals),
                         testing::CaseName());

// The connect must notice before it finishes that the runtime no longer holds the session it
// started with. It then fails, ends the core it had launched and removes the configuration, but
// leaves the newer session in place.
TEST_F(ConnectionWorld, ASessionChangedMeanwhileEndsTheStartedCore) {
  sign_in(testing::signed_in_session(kNode1));
  answer_refresh(Profile{}, std::nullopt);
  // A sign-in elsewhere replaced the session while the profile was fetched.
  service.on_request([this](const fakes::LoggedRequest&) {
    with_state([](Runtime& r) { r.login_session->account.display_name = "Someone else"; });
  });

  auto answer = connect_blocking(app);

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kAccountChangedRetryConnectText);
  EXPECT_FALSE(core_running());
  // The pid is still on record although its process is gone, which tells a core that was ended
  // from one that was never launched.
  EXPECT_TRUE(fakes::process_gone(*core_pid()));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  with_state([](Runtime& r) {
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.login_session->account.display_name, "Someone else");
  });

  // Not refused as an operation in progress.
  service.on_request({});
  answer_refresh(Profile{}, std::nullopt);
  // The changed session is now the one this connect starts from, so the second attempt goes
  // through.
  auto again = connect_blocking(app);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, "connected");
}

TEST_F(ConnectionWorld, AFailedEmitNeverFailsAConnect) {
  sign_in(testing::signed_in_session(kNode1));
  answer_refresh(Profile{}, std::nullopt);
  // From here on each emit answers a failure and logs nothing, status events included. The connect
  // must still reach its end, as events only tell the page about it.
  shell->set_emit_failure("the page is gone");

  auto answer = connect_blocking(app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "connected");
}

// Not even a zombie is left.
bool reaped(int pid) {
  // Signal 0 delivers nothing and only checks that the pid exists. A process that has exited but
  // was not waited for still holds its pid, so kill() succeeds for it; ESRCH means that it was
  // reaped too. Another error, such as EPERM, means that a process is there and counts as not
  // reaped.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A configuration check that never ends: the connect fails at the start's
// deadline, and the disconnect that waited behind it is answered.
TEST_F(ConnectionWorld, ACheckThatNeverEndsFailsTheConnectAtTheStartDeadline) {
  sign_in(testing::signed_in_session(kNode1));
  answer_refresh(Profile{}, std::nullopt);
  behave({{"check", {{"never_exit", true}}}});

  auto connecting = std::async(std::launch::async, [&] { return connect_blocking(app); });
  ASSERT_TRUE(
      fakes::eventually([&] { return fakes::fake_core_check_pid(runtime_dir()).has_value(); }));
  // Started only once the check's pid is on record, so the connect is already inside its check and
  // the disconnect has to queue behind it. Each call blocks until it has a result, hence the two
  // threads.
  auto disconnecting = std::async(std::launch::async, [&] { return disconnect_blocking(app); });
  // Bounds the test's own wait, not the connect: up to 60 seconds for each call in turn, so nearly
  // 120 at worst.
  const auto limit = std::chrono::seconds(60);
  if (connecting.wait_for(limit) != std::future_status::ready ||
      disconnecting.wait_for(limit) != std::future_status::ready) {
    // Ending the check lets both, and so the test, end.
    ::kill(*fakes::fake_core_check_pid(runtime_dir()), SIGKILL);
    // A future from std::async also waits in its destructor, so FAIL() could not leave the test
    // before both calls return.
    connecting.wait();
    disconnecting.wait();
    FAIL() << "the connect waited for the check";
  }

  auto answer = connecting.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCoreStartTimeoutText);
  EXPECT_THAT(status_events(), ElementsAre("authenticating", "tunneling", "routing"));
  EXPECT_TRUE(reaped(*fakes::fake_core_check_pid(runtime_dir())));
  // The check is a process of its own with its own pid record; the real run must not begin while
  // the check has not passed.
  EXPECT_EQ(core_pid(), std::nullopt) << "the real run started";
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  auto stopped = disconnecting.get();
  ASSERT_TRUE(stopped) << stopped.error();
  // The connect it waited for had failed and left nothing running, yet the disconnect succeeds and
  // does not pass on that error.
  EXPECT_EQ(stopped->status, "stopped");
}

// A check failing after megabytes of output: the page is shown only their
// tail, in the connect's answer and in every snapshot after it.
TEST_F(ConnectionWorld, ACheckFailingAfterMegabytesOfOutputReportsOnlyTheirTail) {
  sign_in(testing::signed_in_session(kNode1));
  answer_refresh(Profile{}, std::nullopt);
  behave({{"check", {{"exit", 1}, {"fill_bytes", 5 * 1024 * 1024}}}});

  auto answer = connect_blocking(app);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  // The limit holds for the whole answer in bytes, so whatever text surrounds the tail must fit
  // into the capacity too.
  EXPECT_LE(answer.error().size(), LogTail::kCapacity);
  auto snapshot = get_state_blocking(app);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Size and content are checked apart, because EXPECT_EQ on the two texts would print both of
  // them when they differ.
  EXPECT_EQ(snapshot->error.size(), answer.error().size());
  EXPECT_TRUE(snapshot->error == answer.error());
}

// A sign-in is a lifecycle operation too: it waits for a running connect and
// starts from the connection that connect left.
TEST_F(ConnectionWorld, ASignInWaitsBehindARunningConnect) {
  sign_in(testing::signed_in_session(kNode1));
  // Two signals make the operations overlap: connect_in_flight is set when the profile request
  // arrives, and sign_in_begun just before login_account() is called. The profile reply is held
  // back until the second, so the sign-in starts while the connect is still waiting for the
  // service.
  std::promise<void> connect_in_flight;
  std::promise<void> sign_in_begun;
  std::shared_future<void> begun = sign_in_begun.get_future().share();
  service.script_always("GET", fakes::AccountServiceFake::kProfilePath,
                        [&](const fakes::LoggedRequest&) {
                          // A promise can be set only once, so a second profile request would
                          // throw std::future_error here.
                          connect_in_flight.set_value();
                          begun.wait();
                          // Time enough for a sign-in that did not wait to reach the service.
                          std::this_thread::sleep_for(std::chrono::milliseconds(200));
                          return fakes::Reply::json(200, testing::profile_body({}));
                        });
  std::string status_at_sign_in;
  service.script_always("POST", fakes::AccountServiceFake::kLoginPath,
                        [&](const fakes::LoggedRequest&) {
                          // Read as the login request arrives: "connected" shows that the connect
                          // was through before the sign-in sent anything.
                          status_at_sign_in = with_state([](Runtime& r) { return r.status; });
                          return fakes::Reply::json(200, testing::profile_body({}));
                        });
  // Asked for by the sign-in, as the third path below. It is kNode1 again, the node already
  // connected, so the tunnel parameters do not change.
  service.answer_node_config(fakes::Reply::json(200, testing::node_config_body(kNode1)));

  auto connect = std::async(std::launch::async, [&] { return connect_blocking(app); });
  // Fixes which operation comes first: the login thread starts only after the connect has reached
  // the service.
  connect_in_flight.get_future().wait();
  auto login = std::async(std::launch::async, [&] {
    sign_in_begun.set_value();
    return login_account(app, "ada@example.com", "secret");
  });

  auto connected = connect.get();
  auto signed_in = login.get();
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(status_at_sign_in, "connected");
  EXPECT_THAT(request_paths(service),
              ElementsAre("/api/v2/profile", "/api/v2/session/login", "/api/v2/nodes/config"));
  // The same tunnel parameters: the connect's core stays.
  EXPECT_EQ(signed_in->status, "connected");
  // Just the four events of the connect: the sign-in did not run the steps again.
  EXPECT_THAT(status_events(), ElementsAre("authenticating", "tunneling", "routing", "connected"));
}

}  // namespace
}  // namespace kiv
