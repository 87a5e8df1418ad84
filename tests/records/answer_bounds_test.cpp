// Every text and list of the service's three answers has its bound: an answer
// holding one at its bound reads, one byte or element more fails the whole
// answer. The client's own files keep being read whatever their texts hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "records/account.h"
#include "records/answer_bounds.h"
#include "records/node.h"
#include "records/settings.h"

namespace kiv {
namespace {

using nlohmann::json;

json connection() {
  return {{"server", "h:443"}, {"tls", {{"sni", "h"}}}, {"node_id", "n1"}, {"config_version", 7}};
}

json v2_payload() {
  return {{"account", {{"display_name", "Ada"}}},
          {"subscription",
           {{"used_bytes", 1}, {"quota_bytes", 2}, {"period_start", "s"}, {"period_end", "e"}}},
          {"connection", connection()},
          {"session", {{"token", "t"}, {"expires_at", "x"}}},
          {"access", {{"allowed", false}, {"reason", "r"}}}};
}

json node() {
  return {{"node_id", "n1"},
          {"display_name", "Tokyo"},
          {"line_description", "d"},
          {"accent_token", "a"},
          {"usage_multiplier_tenths", 10},
          {"default", true},
          {"selectable", true},
          {"available", true},
          {"status", "ok"},
          {"unavailable_reason", "m"}};
}

// kept_account: the sign-in or profile answer's parts that some callers
// ignore, checked by the caller that keeps them.
enum class Answer { account, kept_account, directory, node_config };

bool reads(Answer answer, const json& document) {
  const std::string bytes = document.dump();
  switch (answer) {
    case Answer::account:
      return V2Payload::deserialize(bytes).has_value();
    case Answer::kept_account: {
      auto payload = V2Payload::deserialize(bytes);
      return payload && check_answer_bounds(payload->connection) &&
             check_answer_bounds(*payload->session);
    }
    case Answer::directory:
      return NodeDirectoryPayload::deserialize(bytes).has_value();
    case Answer::node_config:
      return NodeConfigPayload::deserialize(bytes).has_value();
  }
  return false;
}

struct TextBound {
  const char* name;
  Answer answer;
  const char* pointer;  // where the text stands in the answer
  std::size_t bound;
};

TEST(AnswerBounds, EachTextReadsAtItsBoundAndFailsTheAnswerOneByteOver) {
  const TextBound cases[] = {
      // The sign-in and profile answer.
      {"display name", Answer::account, "/account/display_name", kMaxAnswerTextBytes},
      {"period start", Answer::account, "/subscription/period_start", kMaxAnswerTextBytes},
      {"period end", Answer::account, "/subscription/period_end", kMaxAnswerTextBytes},
      {"refusal reason", Answer::account, "/access/reason", kMaxAnswerTextBytes},
      {"token", Answer::kept_account, "/session/token", kMaxAnswerTextBytes},
      {"token expiry", Answer::kept_account, "/session/expires_at", kMaxAnswerTextBytes},
      {"offered server", Answer::kept_account, "/connection/server", kMaxServerBytes},
      {"offered server name", Answer::kept_account, "/connection/tls/sni", kMaxServerNameBytes},
      {"offered node id", Answer::kept_account, "/connection/node_id", kMaxNodeIdBytes},
      // The node directory.
      {"node id", Answer::directory, "/nodes/0/node_id", kMaxNodeIdBytes},
      {"node name", Answer::directory, "/nodes/0/display_name", kMaxAnswerTextBytes},
      {"line description", Answer::directory, "/nodes/0/line_description", kMaxAnswerTextBytes},
      {"accent token", Answer::directory, "/nodes/0/accent_token", kMaxAnswerTextBytes},
      {"status", Answer::directory, "/nodes/0/status", kMaxAnswerTextBytes},
      {"unavailable reason", Answer::directory, "/nodes/0/unavailable_reason", kMaxAnswerTextBytes},
      // One node's connection record.
      {"server", Answer::node_config, "/connection/server", kMaxServerBytes},
      {"server name", Answer::node_config, "/connection/tls/sni", kMaxServerNameBytes},
      {"record's node id", Answer::node_config, "/connection/node_id", kMaxNodeIdBytes},
  };
  const json documents[] = {v2_payload(), v2_payload(), json{{"nodes", {node()}}},
                            json{{"connection", connection()}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json document = documents[static_cast<int>(c.answer)];
    const json::json_pointer at(c.pointer);
    // Two-byte characters: the bound counts bytes.
    document[at] =
        std::string(c.bound / 2 * 2 - 2, 'x') + "\xC3\xA9" + std::string(c.bound % 2, 'x');
    ASSERT_EQ(document[at].get<std::string>().size(), c.bound);
    EXPECT_TRUE(reads(c.answer, document));
    document[at] = document[at].get<std::string>() + "x";
    EXPECT_FALSE(reads(c.answer, document));
  }
}

// Some callers ignore them: the profile refresh in the background takes only
// the account figures, a sign-in over a session with a node keeps its
// connection.
TEST(AnswerBounds, TheAnswerReadsWhateverItsConnectionAndSessionHold) {
  json document = v2_payload();
  document["connection"]["tls"]["sni"] = std::string(kMaxServerNameBytes + 1, 'x');
  document["session"]["token"] = std::string(kMaxAnswerTextBytes + 1, 'x');
  EXPECT_TRUE(reads(Answer::account, document));
  EXPECT_FALSE(reads(Answer::kept_account, document));
}

TEST(AnswerBounds, TheDirectoryHoldsAtMostItsNodes) {
  json directory{{"nodes", json::array()}};
  for (std::size_t i = 0; i < kMaxDirectoryNodes; ++i)
    directory["nodes"].push_back(node());
  EXPECT_TRUE(reads(Answer::directory, directory));
  directory["nodes"].push_back(node());
  EXPECT_FALSE(reads(Answer::directory, directory));
}

// A file an earlier version wrote from a service that sent more.
TEST(AnswerBounds, TheClientsOwnFilesAreReadWhateverTheirTextsHold) {
  const std::string long_text(kMaxAnswerTextBytes + 1, 'x');
  Session session;
  session.account.display_name = long_text;
  session.connection.tls.sni = long_text;
  auto read_session = Session::deserialize(session.serialize());
  ASSERT_TRUE(read_session) << read_session.error();
  EXPECT_EQ(read_session->connection.tls.sni, long_text);

  Settings settings = Settings::defaults("id");
  settings.known_node_configs[long_text] = {1, long_text, long_text};
  auto read_settings = Settings::deserialize(settings_to_json(settings));
  ASSERT_TRUE(read_settings) << read_settings.error();
  EXPECT_EQ(read_settings->known_node_configs, settings.known_node_configs);
}

}  // namespace
}  // namespace kiv
