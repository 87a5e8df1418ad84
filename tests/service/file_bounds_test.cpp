// The bounds of the service's answers keep the files built from them well
// within what their reader takes (platform::kMaxDataFileBytes): the largest
// answer of each kind, every text at its bound and made of control
// characters (each written as a six-byte escape), stored and read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/data_file.h"
#include "platform/linux/key_file_protector.h"
#include "records/answer_bounds.h"
#include "service/node_records.h"
#include "service/saved_account.h"
#include "service/session_payload.h"
#include "storage/settings_file.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using nlohmann::json;

// Written as "\u0001": the text that grows most in the files.
std::string worst_text(std::size_t bytes) {
  return std::string(bytes, '\x01');
}

json worst_connection() {
  return {{"server", worst_text(kMaxServerBytes - 4) + ":443"},
          {"tls", {{"sni", worst_text(kMaxServerNameBytes)}}},
          {"node_id", worst_text(kMaxNodeIdBytes)},
          {"config_version", UINT64_MAX}};
}

json worst_account_answer() {
  const std::string text = worst_text(kMaxAnswerTextBytes);
  return {{"account", {{"display_name", text}}},
          {"subscription",
           {{"used_bytes", UINT64_MAX},
            {"quota_bytes", UINT64_MAX},
            {"period_end_ts", UINT64_MAX},
            {"period_start", text},
            {"period_end", text}}},
          {"connection", worst_connection()},
          {"session", {{"token", text}, {"expires_at", text}}},
          {"migration", {{"claimed", true}, {"can_auto_claim", true}}},
          {"access", {{"allowed", false}, {"reason", text}}}};
}

TEST(FileBounds, TheLargestSessionIsStoredAndReadBackWhole) {
  testing::TempDir dir;
  platform::KeyFileProtector protector(dir.path() / "keys");
  auto answer = V2Payload::deserialize(worst_account_answer().dump());
  ASSERT_TRUE(answer) << answer.error();
  auto session =
      session_from_payload(std::nullopt, std::string(43, 'A'), std::move(*answer), false, {});
  ASSERT_TRUE(session) << session.error();

  ASSERT_TRUE(save_session(protector, dir.path(), *session));
  const auto stored = std::filesystem::file_size(dir.path() / kSessionFileName);
  // About 150 KB: a few per cent of the reader's limit.
  EXPECT_LT(stored * 20, platform::kMaxDataFileBytes) << stored;
  auto loaded = load_session(protector, dir.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, *session);
}

// Remembered records add up with every node used, up to their own bound
// (kMaxKnownNodeConfigBytes); the largest of them leaves room for hundreds
// of nodes within the reader's limit.
TEST(FileBounds, SettingsHoldHundredsOfTheLargestRememberedNodes) {
  auto record = NodeConfigPayload::deserialize(json{{"connection", worst_connection()}}.dump());
  ASSERT_TRUE(record) << record.error();
  Settings settings = Settings::defaults(std::string(32, 'f'));
  const std::size_t empty = settings_to_json(settings).size();
  Connection connection{.server = record->connection.server,
                        .auth = "",
                        .tls = record->connection.tls,
                        .node_id = record->connection.node_id,
                        .config_version = record->connection.config_version};
  NodeRecordUse use;
  remember_node_config(settings, use, connection);
  // The selection took the node's id too; count it with the entry.
  const std::size_t entry = settings_to_json(settings).size() - empty;
  EXPECT_GT(platform::kMaxDataFileBytes / entry, 500u) << entry << " bytes a node";
}

}  // namespace
}  // namespace kiv
