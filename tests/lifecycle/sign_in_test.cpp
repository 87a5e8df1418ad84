/*
 * Drives login_account against a scripted account service and compares the request, the data
 * folder and the runtime state in memory. A test queues replies on the service, installs an
 * earlier session where it needs one, signs in and then inspects what is left. The request hook
 * snapshots the credential and settings files as the login request arrives, which is how the tests
 * can tell what was written before sending from what was written after. The cases differ in where
 * the credential comes from: a claimed session's tunnel password, a pending device-auth.bin, or a
 * newly made pair. Failing cases check that the saved session stays as it was.
 */
#include "lifecycle/sign_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "lifecycle/node_switch.h"
#include "records/answer_bounds.h"
#include "service/account_access.h"
#include "service/account_fixture.h"
#include "service/client_identity.h"
#include "service/saved_account.h"
#include "service/service_texts.h"
#include "service/session_payload.h"
#include "service/update_required.h"
#include "storage/settings_file.h"

namespace kiv {
namespace {

using fakes::AccountServiceFake;
using fakes::LoggedRequest;
using fakes::Reply;
using testing::AccountFixture;
using testing::answer;
using testing::kDeviceId;
using testing::kSavedAuth;
using testing::node_config_json;
using testing::payload_json;
using testing::saved_session;

// What one sign-in request carried, and what was on disk when it arrived.
struct SeenRequest {
  nlohmann::json body;
  std::string raw_body;
  std::optional<std::string> device_auth_file;
  std::string settings_file;
};

// Adds a request hook to the account fixture that records login requests; other paths, such as the
// node record, are passed over. A test that installs its own hook with on_request replaces this
// one, and seen() then stays empty.
class SignIn : public AccountFixture {
 protected:
  SignIn() {
    service.on_request([this](const LoggedRequest& request) {
      if (request.path != AccountServiceFake::kLoginPath)
        return;
      std::lock_guard lock(seen_mutex_);
      // Parsing with exceptions off turns a malformed body into a discarded JSON value, so the
      // hook does not throw in the middle of a request. The raw text is kept beside it because
      // parsing loses the exact bytes.
      seen_.push_back({nlohmann::json::parse(request.body, nullptr, false), request.body,
                       device_auth_on_disk(), file("settings.json")});
    });
  }

  Result<StateSnapshot> sign_in(std::string identity = "ada", std::string password = "pw") {
    return login_account(app, std::move(identity), std::move(password));
  }
  // Returns a copy made under the lock, so a test can go on reading it while the hook may still
  // append.
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(seen_mutex_);
    return seen_;
  }

 private:
  mutable std::mutex seen_mutex_;
  std::vector<SeenRequest> seen_;
};

// An empty string passes as well, so callers check the length separately.
bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(SignIn, FirstSignInPresentsANewPairStoredBeforeTheRequestAndAgainOnRetry) {
  // Replies are used in the order queued: the first sign-in meets the 401, the second gets the
  // full answer.
  service.answer_login(Reply::json(401, "{}"));
  service.answer_login(answer(payload_json()));

  EXPECT_EQ(sign_in().error(), LOGIN_EXPIRED_TEXT);
  auto snapshot = sign_in();
  ASSERT_TRUE(snapshot) << snapshot.error();

  auto requests = seen();
  // ASSERT rather than EXPECT, because the lines below index both elements.
  ASSERT_EQ(requests.size(), 2u);
  const std::string credential = requests[0].body["device_auth"];
  const std::string device_id = requests[0].body["device_id"];
  EXPECT_EQ(credential.size(), 43u);
  EXPECT_TRUE(is_usable_device_credential(credential)) << credential;
  EXPECT_EQ(device_id.size(), 32u);
  EXPECT_TRUE(is_lower_hex(device_id)) << device_id;
  // The settings start out with kDeviceId. With neither a session nor a pending credential, the
  // sign-in replaces that id together with the credential; compare the pending-credential test
  // below, where the id is kept.
  EXPECT_NE(device_id, kDeviceId);
  // Both were on disk when the first request arrived.
  EXPECT_EQ(requests[0].device_auth_file, credential);
  // Taken from the snapshot made in the hook. The file read after the sign-in would not show
  // whether the id was written before the request left.
  EXPECT_EQ(Settings::deserialize(requests[0].settings_file)->device_id, device_id);
  // The retry after the refusal presents the same pair.
  EXPECT_EQ(requests[1].body["device_auth"], credential);
  // Without the saved pair the retry would make up another one, and the service would see two
  // devices for one installation.
  EXPECT_EQ(requests[1].body["device_id"], device_id);

  // Signed in: the credential is now the session's tunnel password.
  EXPECT_FALSE(exists("device-auth.bin"));
  // session.bin takes over the credential, so the pending file has done its work once the session
  // is stored.
  auto stored = session_on_disk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->connection.auth, credential);
  EXPECT_EQ(stored->account_session->token, "tok-new");
  auto settings = Settings::deserialize(file("settings.json"));
  EXPECT_EQ(settings->device_id, device_id);
  EXPECT_EQ(settings->selected_node_id, "n1");
  EXPECT_EQ(settings->known_node_configs.at("n1").config_version, 3u);
  // Memory and disk must agree after a sign-in, for the session as well as the settings.
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.login_session, stored);
    EXPECT_EQ(r.settings, *settings);
  });
  EXPECT_EQ(snapshot->account, "Ada");
  EXPECT_EQ(snapshot->status, "stopped");
  // A sign-in tells the page nothing; it answers.
  EXPECT_THAT(runtime_updates(), ::testing::IsEmpty());
}

TEST_F(SignIn, SendsExactlyTheseBodyBytes) {
  ::setenv("COMPUTERNAME", "  desk \"one\"  ", 1);
  // Each input has its own treatment. The device name loses its outer blanks and keeps the inner
  // one; the identity loses the blanks inside too, so "  ada # team  " becomes "ada#team"; the
  // password is sent untouched, blanks included.
  service.answer_login(answer(payload_json()));
  ASSERT_TRUE(sign_in("  ada # team  ", " p\\w "));
  ::unsetenv("COMPUTERNAME");

  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  // These two values are new on each run, so they are read back from the body and spliced into the
  // expected text.
  const std::string credential = requests[0].body["device_auth"];
  const std::string device_id = requests[0].body["device_id"];
  // Compared as raw text, since comparing parsed JSON would hide key order and escaping. The keys
  // stand in alphabetical order, and the password's single backslash appears as two because JSON
  // escapes it.
  EXPECT_EQ(requests[0].raw_body,
            R"({"client_version":")" + std::string(CLIENT_VERSION) + R"(","device_auth":")" +
                credential + R"(","device_id":")" + device_id +
                R"(","device_name":"desk \"one\"","identity":"ada#team","password":" p\\w ",)"
                R"("platform":"windows"})");
}

// Linux sets no COMPUTERNAME: the host name names the device, not the
// platform fallback.
TEST_F(SignIn, WithoutComputerNameTheHostNameNamesTheDevice) {
  ::unsetenv("COMPUTERNAME");
  service.answer_login(answer(payload_json()));
  ASSERT_TRUE(sign_in());
  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  std::string host;
  // getline drops the newline that ends the kernel's host name entry, so the bare name is
  // compared.
  std::getline(std::ifstream("/proc/sys/kernel/hostname"), host);
  EXPECT_EQ(requests[0].body["device_name"], host);
}

TEST_F(SignIn, AClaimedSessionSignsInWithItsOwnTunnelPasswordAndTouchesNoFile) {
  sign_in_before(saved_session());
  // Puts the settings on disk first, so there are bytes to compare with those seen during the
  // request.
  ASSERT_TRUE(save_settings(data_dir(), with_state([](Runtime& r) { return r.settings; })));
  const std::string settings_bytes = file("settings.json");
  service.answer_login(answer(payload_json()));
  // The saved session has a selected node, so the sign-in fetches that node's record after the
  // login answer and needs a second reply.
  service.answer_node_config(answer(node_config_json("n1", 3, "node.example:443", "node.example")));

  auto snapshot = sign_in();
  ASSERT_TRUE(snapshot) << snapshot.error();

  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body["device_auth"], kSavedAuth);
  EXPECT_EQ(requests[0].body["device_id"], kDeviceId);
  // No pending file is written even for the duration of the request: a claimed session already
  // holds a credential that the service knows.
  EXPECT_EQ(requests[0].device_auth_file, std::nullopt);
  EXPECT_EQ(requests[0].settings_file, settings_bytes);
  EXPECT_FALSE(exists("device-auth.bin"));
}

TEST_F(SignIn, ASavedCredentialOfAnUnfinishedSignInIsPresentedAgain) {
  const std::string credential = "pendingCredentialAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // Leaves the state of a sign-in that wrote its credential but never got as far as storing a
  // session.
  ASSERT_TRUE(write_device_auth(*protector, data_dir(), credential));
  service.answer_login(answer(payload_json()));
  ASSERT_TRUE(sign_in());
  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body["device_auth"], credential);
  // The device id stays too. Credential and id are presented as a pair, so reusing one with a
  // fresh other would look like a different device.
  EXPECT_EQ(requests[0].body["device_id"], kDeviceId);
  EXPECT_EQ(session_on_disk()->connection.auth, credential);
}

// Re-signing in over a session that lost its account session, with a node
// selected, keeps the node's record; the tunnel password becomes the
// credential the service has just registered, or every later connect would
// present one the service no longer knows.
TEST_F(SignIn, AnUnclaimedSessionWithASelectedNodeKeepsItsNodeAndTakesTheNewPassword) {
  Session unclaimed = saved_session();
  // The connection stays and the account session goes, which makes the session unclaimed: its
  // tunnel password may no longer be presented as the device credential.
  unclaimed.account_session.reset();
  sign_in_before(unclaimed);
  auto login = payload_json();
  // A server that differs from the saved one, so taking the connection from the login answer would
  // show up in the comparison below.
  login["connection"]["server"] = "other.example:443";
  service.answer_login(answer(login));
  service.answer_node_config(answer(node_config_json("n1", 3, "node.example:443", "node.example")));

  auto snapshot = sign_in();
  ASSERT_TRUE(snapshot) << snapshot.error();

  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  const std::string presented = requests[0].body["device_auth"];
  EXPECT_NE(presented, kSavedAuth);
  // Start from the old connection and change the password alone; comparing the whole struct then
  // catches a change in any other field.
  Connection expected = unclaimed.connection;
  expected.auth = presented;
  auto stored = session_on_disk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->connection, expected);
  EXPECT_EQ(stored->account_session->token, "tok-new");
  with_state([&](Runtime& r) { EXPECT_EQ(r.login_session->connection, expected); });
  EXPECT_FALSE(exists("device-auth.bin"));
}

// Over a session with a selected node the answer's connection is ignored:
// beyond the answer bounds it fails nothing, and none of it is stored.
TEST_F(SignIn, AnIgnoredConnectionBeyondTheAnswerBoundsFailsNothingAndIsNotStored) {
  sign_in_before(saved_session());
  auto login = payload_json();
  // One byte more than the bound allows, the smallest length that is too long.
  const std::string ignored(kMaxServerNameBytes + 1, 's');
  login["connection"]["tls"]["sni"] = ignored;
  service.answer_login(answer(login));
  service.answer_node_config(answer(node_config_json("n1", 3, "node.example:443", "node.example")));

  auto snapshot = sign_in();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->account, "Ada");
  auto stored = session_on_disk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->connection.tls.sni, "node.example");
  // The length makes the string unmistakable, so a plain search finds it wherever in the settings
  // it might have ended up.
  EXPECT_EQ(file("settings.json").find(ignored), std::string::npos);
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.login_session->connection.tls.sni, "node.example");
    EXPECT_EQ(settings_to_json(r.settings).find(ignored), std::string::npos);
  });
}

TEST_F(SignIn, ABlockedAccountOrAFailedNodeRecordStoresNoSession) {
  sign_in_before(saved_session());
  const std::string session_bytes = file("session.bin");
  struct Case {
    const char* name;
    nlohmann::json login;
    // Empty for cases that must fail on the login answer itself, before a node record is asked
    // for.
    std::optional<Reply> node_config;
    std::string expected;
  };
  auto expired = payload_json();
  expired["access"] = {{"allowed", false}, {"reason", "expired"}};
  auto capitals = payload_json();
  // Reasons are matched with their case: "expired" has its own text, while "EXPIRED" falls through
  // to the general one.
  capitals["access"] = {{"allowed", false}, {"reason", "EXPIRED"}};
  auto used_up = payload_json();
  // Access is still allowed in this answer; the block comes from the subscription's numbers alone.
  used_up["subscription"]["used_bytes"] = 1000;
  const Case cases[] = {
      {"expired plan", expired, std::nullopt, std::string(texts::kNoActivePlan)},
      {"reason in capitals", capitals, std::nullopt, std::string(texts::kAccountUnavailableNow)},
      {"quota used up exactly", used_up, std::nullopt, std::string(texts::kQuotaExhausted)},
      {"node unavailable", payload_json(), Reply::json(409, "{}"),
       "该线路当前不可用，旧线路已保留"},
      {"node record of another node", payload_json(), answer(node_config_json("n9", 5)),
       "线路配置与请求不匹配，旧线路已保留"},
  };
  // The cases share one fixture, so each starts from the session the one before had to leave
  // alone. Three end at the login answer and two go on to the node record, which gives the count
  // of 2 after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.answer_login(answer(c.login));
    if (c.node_config)
      service.answer_node_config(*c.node_config);
    EXPECT_EQ(sign_in().error(), c.expected);
    // Comparing bytes also catches a rewrite of the file with equal content if its encoding
    // differs.
    EXPECT_EQ(file("session.bin"), session_bytes);
    with_state([](Runtime& r) { EXPECT_EQ(r.login_session, saved_session()); });
  }
  // Blocked accounts fetch no node record.
  EXPECT_EQ(requests_to(AccountServiceFake::kNodeConfigPath).size(), 2u);
}

// The refusal comes after the new pair was saved. Keeping it lets the next attempt present the
// same device instead of registering another.
TEST_F(SignIn, AFailedFirstSignInKeepsItsNewDeviceIdAndCredential) {
  auto blocked = payload_json();
  blocked["access"] = {{"allowed", false}, {"reason", "disabled"}};
  service.answer_login(answer(blocked));
  EXPECT_EQ(sign_in().error(), texts::kAccountDisabled);

  EXPECT_FALSE(exists("session.bin"));
  const std::string presented = seen().at(0).body["device_auth"];
  EXPECT_EQ(device_auth_on_disk(), presented);
  with_state([&](Runtime& r) {
    EXPECT_EQ(r.login_session, std::nullopt);
    EXPECT_EQ(r.settings.device_id, seen().at(0).body["device_id"]);
  });
}

// Another session was installed while the first sign-in was on its way:
// nothing is installed over it, and the credential stays for the retry.
TEST_F(SignIn, AFirstSignInOvertakenByAnotherSessionAsksForARetry) {
  // Changes the session in memory while the login request is being served, between the sign-in's
  // first look at the state and its attempt to install the result.
  service.on_request([this](const LoggedRequest& request) {
    if (request.path == AccountServiceFake::kLoginPath)
      with_state([](Runtime& r) { r.login_session = saved_session(); });
  });
  service.answer_login(answer(payload_json()));

  EXPECT_EQ(sign_in().error(), kAccountChangedRetryText);

  // The hook above took the place of the fixture's.
  const std::string presented =
      nlohmann::json::parse(requests_to(AccountServiceFake::kLoginPath).at(0).body)["device_auth"];
  // Written as the sign-in saved it; the other session stays installed.
  EXPECT_EQ(session_on_disk()->connection.auth, presented);
  // Disk and memory differ here on purpose: the file has the new session, while memory keeps the
  // one that got in first.
  with_state([](Runtime& r) { EXPECT_EQ(r.login_session, saved_session()); });
  EXPECT_EQ(device_auth_on_disk(), presented);
}

TEST_F(SignIn, AnAnswerWithoutAccountSessionNeedsOneSavedBefore) {
  auto no_session = payload_json();
  // The key stays present with a null value, which is how the answer says that it brings no
  // account session.
  no_session["session"] = nullptr;
  service.answer_login(answer(no_session));
  EXPECT_EQ(sign_in().error(), texts::kNoAccountSession);
  EXPECT_FALSE(exists("session.bin"));

  // A saved session lends its account session.
  sign_in_before(saved_session());
  service.answer_login(answer(no_session));
  service.answer_node_config(answer(node_config_json("n1", 3, "node.example:443", "node.example")));
  ASSERT_TRUE(sign_in());
  // "tok-old" belongs to the saved session; an account session from the answer would have shown
  // "tok-new".
  EXPECT_EQ(session_on_disk()->account_session->token, "tok-old");
}

// A 426 is more than a failed sign-in: besides answering its text it sets a flag in the runtime
// state.
TEST_F(SignIn, ARefusedClientVersionEntersTheUpdateRequiredState) {
  service.answer_login(Reply::json(426, R"({"error":"client_update_required"})"));
  EXPECT_EQ(sign_in().error(), UPDATE_REQUIRED_TEXT);
  with_state([](Runtime& r) { EXPECT_TRUE(r.update_required); });
  EXPECT_FALSE(exists("session.bin"));
}

TEST_F(SignIn, APoisonedGateAnswersItsTextAndSendsNothing) {
  try {
    // The guard is destroyed while the exception unwinds the block, and that is what poisons the
    // gate. Leaving the block normally would just unlock it.
    auto held = lifecycle_gate->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(sign_in().error(), "lifecycle lock failed");
  // The gate is taken before anything else happens, so there is neither a request nor a new
  // credential file.
  EXPECT_THAT(service.requests(), ::testing::IsEmpty());
  EXPECT_FALSE(exists("device-auth.bin"));
}

}  // namespace
}  // namespace kiv
