/*
 * Runs node selection against a fake account service, reached through the real curl transport. A
 * selection trims the id, checks that the account may ask, fetches the node's record, holds it
 * against the records remembered earlier, and then saves and installs the new session and
 * settings. The fixture fills Runtime directly and saves nothing, so a session.bin on disk shows
 * that a selection got as far as saving. The refusal tests rely on this: they look for absent
 * files and an unchanged Runtime.
 */
#include "lifecycle/node_select.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "account_service_fake.h"
#include "platform/curl_http_transport.h"
#include "platform/data_file.h"
#include "platform/linux/key_file_protector.h"
#include "records/answer_bounds.h"
#include "service/build_settings.h"
#include "service/node_records.h"
#include "service/node_texts.h"
#include "service/service_fixture.h"
#include "service/service_texts.h"
#include "service/update_required.h"
#include "storage/settings_file.h"
#include "support/file_checks.h"

namespace kiv {
namespace {

using fakes::AccountServiceFake;
using fakes::Reply;

std::string service_host() {
  return std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size()));
}

// Joins the text without escaping, so the arguments must hold no quotes or backslashes.
// record("n2", 1) gives
// {"connection":{"server":"b.example:443","tls":{"sni":"b.example"},"node_id":"n2","config_version":1}}.
// There is no tunnel password in it, and the sni stays b.example whatever server is passed.
std::string record(std::string_view node_id, int version,
                   std::string_view server = "b.example:443") {
  return R"({"connection":{"server":")" + std::string(server) +
         R"(","tls":{"sni":"b.example"},"node_id":")" + std::string(node_id) +
         R"(","config_version":)" + std::to_string(version) + "}}";
}

// Builds an equal value on every call, so tests can compare Runtime with a fresh copy to show that
// nothing changed. The account session and the claimed flag are both needed to get past the
// refusals.
Session signed_in() {
  Session s;
  s.account.display_name = "Ada";
  s.subscription.quota_bytes = 100;
  s.connection = Connection{"a.example:443", "tunnel-pw", Tls{"a.example"}, "n1", 5};
  s.account_session = AccountSession{"tok", "2030-01-01"};
  s.migration.claimed = true;
  return s;
}

class NodeSelection : public testing::ServiceFixture {
 protected:
  // fake_ is declared at the end of the class but is built before this body runs, so its
  // certificate and address can be read here.
  NodeSelection() {
    platform::TransportOverrides o;
    // The client keeps using the service's real host name. The connection is redirected to the
    // fake, whose own CA has to be trusted for the TLS handshake to succeed.
    o.trusted_ca_pem = fake_.ca_pem();
    o.connect_to = {fake_.connect_to()};
    shell_->platform().manage<platform::HttpTransport>(platform::make_curl_transport(o));
    shell_->platform().manage<platform::DataProtector>(
        std::make_shared<platform::KeyFileProtector>(data_dir().parent_path() / "keys"));
    with_state([](Runtime& r) {
      r.login_session = signed_in();
      r.settings = Settings::defaults("dev");
      r.settings.selected_node_id = "n1";
      // Agrees with the connection in signed_in(). Version 5 at a.example:443 is what the rollback
      // and conflict cases are measured against.
      r.settings.known_node_configs = {{"n1", KnownNodeConfig{5, "a.example:443", "a.example"}}};
    });
  }
  void TearDown() override { EXPECT_THAT(fake_.unexpected(), ::testing::IsEmpty()); }

  // Nothing was stored or installed: files absent, session and settings as set up.
  void expect_nothing_changed() {
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "session.bin"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));
    with_state([](Runtime& r) {
      EXPECT_EQ(r.login_session, signed_in());
      EXPECT_EQ(r.settings.selected_node_id, "n1");
      EXPECT_EQ(r.settings.known_node_configs.size(), 1u);
    });
  }

  AccountServiceFake fake_{service_host()};
};

// `setup` runs on a freshly signed-in Runtime and takes away or sets the one thing that should
// cause the refusal. `connected` starts a core first, which matters for the update case: without a
// core that selection is allowed.
struct RefusalCase {
  const char* name;
  std::function<void(Runtime&)> setup;
  const char* node_id;
  std::string expected;
  bool connected = false;
};

TEST_F(NodeSelection, RefusalsComeBeforeAnyRequest) {
  // The blank id mixes a space, a tab and U+3000, the full-width space, so trimming has to cover
  // more than ASCII blanks.
  const RefusalCase cases[] = {
      {"blank id", [](Runtime&) {}, " \t\u3000", std::string(texts::kChooseNode)},
      {"signed out", [](Runtime& r) { r.login_session.reset(); }, "n2",
       std::string(texts::kSignInFirst)},
      {"no account session", [](Runtime& r) { r.login_session->account_session.reset(); }, "n2",
       std::string(LOGIN_EXPIRED_TEXT)},
      {"unclaimed", [](Runtime& r) { r.login_session->migration.claimed = false; }, "n2",
       std::string(LOGIN_EXPIRED_TEXT)},
      {"update required while connected", [](Runtime& r) { r.update_required = true; }, "n2",
       std::string(UPDATE_REQUIRED_TEXT), true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case, which may have removed the session or part of it. This has to come
    // before c.setup.
    with_state([](Runtime& r) {
      r.login_session = signed_in();
      r.update_required = false;
    });
    // Nothing in the loop ends this core again, so the connected case stands last in the table. A
    // case added after it would start with a core running.
    if (c.connected)
      run_core();
    with_state(c.setup);

    auto answer = apply_node_selection(app(), c.node_id);

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
    // The log is shared by all cases, so a request sent by an earlier one would show up here as
    // well.
    EXPECT_THAT(fake_.requests(), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "session.bin"));
  }
}

TEST_F(NodeSelection, TrimmedIdIsSentComparedAndStored) {
  fake_.answer_node_config(Reply::json(200, record("n2", 1)));

  auto answer = apply_node_selection(app(), "  n2\t");

  ASSERT_TRUE(answer) << answer.error();
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"node_id":"n2"})");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok");
  with_state([](Runtime& r) {
    ASSERT_TRUE(r.login_session);
    // Server, sni, id and version come from the record, while "tunnel-pw" is carried over from the
    // old session.
    EXPECT_EQ(r.login_session->connection,
              (Connection{"b.example:443", "tunnel-pw", Tls{"b.example"}, "n2", 1}));
    EXPECT_EQ(r.settings.selected_node_id, "n2");
    EXPECT_EQ(r.settings.known_node_configs.at("n2"),
              (KnownNodeConfig{1, "b.example:443", "b.example"}));
    EXPECT_EQ(r.settings.known_node_configs.at("n1").config_version, 5u);
  });
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "session.bin"));
  EXPECT_THAT(testing::file_bytes(data_dir() / "settings.json"),
              ::testing::HasSubstr(R"("selected_node_id":"n2")"));
}

TEST_F(NodeSelection, UpdateRequiredWithoutACoreStillSelects) {
  // The same flag as in the last refusal case, but with no core running the selection goes
  // through.
  with_state([](Runtime& r) { r.update_required = true; });
  fake_.answer_node_config(Reply::json(200, record("n2", 1)));
  ASSERT_TRUE(apply_node_selection(app(), "n2"));
  with_state([](Runtime& r) { EXPECT_EQ(r.settings.selected_node_id, "n2"); });
}

TEST_F(NodeSelection, AFailedFetchOrARefusedRecordStoresNothing) {
  struct Case {
    const char* name;
    const char* requested;
    Reply reply;
    std::string_view expected;
  };
  // The n1 cases meet the remembered version 5 at a.example:443. Version 4 is lower, hence a
  // rollback; version 5 with b.example:443 is a conflict, because one version may not stand for
  // two addresses. For n2 nothing is remembered, so its cases fail on the id or on the HTTP
  // status.
  const Case cases[] = {
      {"record for another node", "n2", Reply::json(200, record("n3", 1)),
       texts::kNodeConfigMismatch},
      {"rollback", "n1", Reply::json(200, record("n1", 4)), texts::kNodeConfigRollback},
      {"conflict", "n1", Reply::json(200, record("n1", 5)), texts::kNodeConfigConflict},
      {"node unavailable", "n2", Reply::json(409, ""), texts::kNodeUnavailable},
      {"login expired", "n2", Reply::json(401, ""), LOGIN_EXPIRED_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answer_node_config(c.reply);
    auto answer = apply_node_selection(app(), c.requested);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
    expect_nothing_changed();
  }
}

// Written as "\u0001": the record that grows most in settings.json.
Connection invented_node_at_the_bounds(int number) {
  // Byte 1 takes six characters in JSON, so each such byte counts six times in the file.
  const std::string worst(kMaxNodeIdBytes, '\x01');
  // The number in front keeps the ids distinct, and the resize cuts the text back to the bound.
  // Number 42 gives "42" followed by kMaxNodeIdBytes - 2 filler bytes.
  std::string node_id = std::to_string(number) + worst;
  node_id.resize(kMaxNodeIdBytes);
  // Four bytes are left for ":443", so the server text is exactly kMaxServerBytes long.
  return Connection{.server = std::string(kMaxServerBytes - 4, '\x01') + ":443",
                    .auth = "",
                    .tls = {.sni = std::string(kMaxServerNameBytes, '\x01')},
                    .node_id = std::move(node_id),
                    .config_version = UINT64_MAX};
}

// Every node ever used adds its record. Thousands of invented nodes at the
// answer bounds, used once each, leave settings.json readable and the
// records of the listed nodes in place, and the next selection of a listed
// node is saved.
TEST_F(NodeSelection, ThousandsOfRememberedNodesLeaveRoomForTheNextSelection) {
  with_state([](Runtime& r) {
    std::vector<NodeEntry> listed(2);
    listed[0].node_id = "n1";
    listed[1].node_id = "n2";
    // n1 and n2 are noted as listed before the flood, which is what keeps their records while
    // those of invented nodes can be dropped. n1 already has its version 5 record from the
    // fixture; n2 gets one only through the selection below.
    note_listed_nodes(r.record_use, listed);
    for (int number = 0; number < 5000; ++number)
      remember_node_config(r.settings, r.record_use, invented_node_at_the_bounds(number));
  });
  // Saved once before the selection, to show that the settings fit into a file even right after
  // the flood.
  ASSERT_TRUE(save_settings(data_dir(), with_state([](Runtime& r) { return r.settings; })));
  fake_.answer_node_config(Reply::json(200, record("n2", 1)));

  auto answer = select_node_blocking(app(), "n2");

  ASSERT_TRUE(answer) << answer.error();
  auto bytes = platform::read_data_file(data_dir() / "settings.json", platform::Links::refuse);
  ASSERT_TRUE(bytes) << bytes.error().text;
  // The file has to stay below a third of the size limit, not merely under it.
  EXPECT_LT(bytes->size() * 3, platform::kMaxDataFileBytes);
  auto stored = Settings::deserialize(*bytes);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->selected_node_id, "n2");
  EXPECT_EQ(stored->known_node_configs.at("n2"),
            (KnownNodeConfig{1, "b.example:443", "b.example"}));
  // The listed node's version is still checked.
  EXPECT_EQ(validate_node_config(stored->known_node_configs, "n1", 4, "a.example:443", "a.example")
                .error(),
            texts::kNodeConfigRollback);
}

TEST_F(NodeSelection, RefusedClientVersionEntersTheUpdateState) {
  fake_.answer_node_config(Reply::json(426, R"({"error":"client_update_required"})"));
  auto answer = apply_node_selection(app(), "n2");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), UPDATE_REQUIRED_TEXT);
  with_state([](Runtime& r) { EXPECT_TRUE(r.update_required); });
  // One update is expected, and its payload is a JSON string, so the quotes belong to the compared
  // text.
  EXPECT_EQ(runtime_updates(), std::vector<std::string>{R"("client_update_required")"});
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session.bin"));
}

}  // namespace
}  // namespace kiv
