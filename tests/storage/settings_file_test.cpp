/*
 * Checks save_settings against a real temporary directory. One test saves a filled Settings and
 * compares the file with both settings_to_json and what Settings::deserialize rebuilds from it;
 * the other makes the write fail and looks at the error.
 */
#include "storage/settings_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using testing::file_bytes;
Settings sample_settings() {
  Settings settings = Settings::defaults("00112233445566778899aabbccddeeff");
  settings.mode = "global";
  settings.tip_seen = true;
  settings.selected_node_id = "hk-1";
  settings.known_node_configs["hk-1"] = KnownNodeConfig{
      .config_version = 7, .server = "hk.example.test:443", .sni = "hk.example.test"};
  return settings;
}

TEST(SaveSettings, WritesTheJsonFormToSettingsJsonOwnerOnly) {
  testing::TempDir dir;
  const Settings settings = sample_settings();

  ASSERT_TRUE(save_settings(dir.path(), settings).has_value());

  const auto file = dir.path() / "settings.json";
  // The full listing also shows that no temporary file stays beside the finished one.
  EXPECT_EQ(dir.entries(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(file_bytes(file), settings_to_json(settings));
  EXPECT_EQ(Settings::deserialize(file_bytes(file)).value(), settings);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SaveSettings, WriterFailureIsAnsweredUnchanged) {
  testing::TempDir dir;
  // This subdirectory is never created, so the write has nowhere to go.
  auto saved = save_settings(dir.path() / "gone", sample_settings());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
