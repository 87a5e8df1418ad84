/*
 * Runs the SHA-256 reader and the checks built on it over real files in a temporary folder, and
 * compares digests or error texts. The fixture takes its reference digests from the same function
 * that the first two tests pin to known values and system errors, so the later tests mean little
 * unless those pass. Each test has a fixture of its own and may change or delete its files.
 */
#include "core/core_integrity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_helpers.h"
#include "core/sha256_file.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Sha256File, PublishedVectors) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read buffer.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const auto file = write_file(dir.path() / "f", c.content);
    EXPECT_EQ(sha256_file_hex(file), c.digest) << c.content.size() << " bytes";
  }
}

TEST(Sha256File, ReadErrorsGiveTheSystemText) {
  TempDir dir;
  EXPECT_EQ(sha256_file_hex(dir.path() / "missing").error(),
            "No such file or directory (os error 2)");
  // On Linux a folder opens for reading and fails only at the read, so this covers a later step
  // than the missing file does.
  EXPECT_EQ(sha256_file_hex(dir.path()).error(), "Is a directory (os error 21)");
}

// Three small files standing in for the shipped ones, with their digests.
class CoreIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    core = write_file(dir.path() / "binaries/sing-box", "core build");
    geosite = write_file(dir.path() / "rules/geosite-cn.srs", "geosite set");
    geoip = write_file(dir.path() / "rules/geoip-cn.srs", "geoip set");
    digests = {*sha256_file_hex(core), *sha256_file_hex(geosite), *sha256_file_hex(geoip)};
  }
  // Flips the lowest bit of the first byte, so the length stays the same: "core build" becomes
  // "bore build". The file must not be empty.
  void change_one_byte(const std::filesystem::path& file) {
    auto bytes = read_file(file);
    bytes[0] ^= 1;
    write_file(file, bytes);
  }

  TempDir dir;
  std::filesystem::path core, geosite, geoip;
  CoreDigests digests;
};

TEST_F(CoreIntegrity, IntactFilesPass) {
  EXPECT_TRUE(verify_core_executable(core, digests));
  EXPECT_TRUE(verify_rule_sets(geosite, geoip, digests));
}

TEST_F(CoreIntegrity, ChangedCoreByteIsRefused) {
  change_one_byte(core);
  EXPECT_EQ(verify_core_executable(core, digests).error(), "VPN Core 损坏，请重新安装客户端");
}

TEST_F(CoreIntegrity, ChangedGeositeIsRefusedBeforeGeoipIsRead) {
  change_one_byte(geosite);
  // Were geoip read first, its absence would give the system's text instead of the damage text.
  std::filesystem::remove(geoip);
  EXPECT_EQ(verify_rule_sets(geosite, geoip, digests).error(), "规则集损坏，请重新安装客户端");
}

TEST_F(CoreIntegrity, GeoipIsCheckedToo) {
  change_one_byte(geoip);
  EXPECT_EQ(verify_rule_sets(geosite, geoip, digests).error(), "规则集损坏，请重新安装客户端");
  // Geosite is still intact, so the check gets as far as geoip; a file that can't be read keeps
  // its system text.
  std::filesystem::remove(geoip);
  EXPECT_EQ(verify_rule_sets(geosite, geoip, digests).error(),
            "No such file or directory (os error 2)");
}

TEST_F(CoreIntegrity, UnsetDigestMatchesNothing) {
  EXPECT_FALSE(digest_matches("", *sha256_file_hex(write_file(dir.path() / "empty", ""))));
  // The files are intact, so the refusals below come from the unset digests alone.
  CoreDigests unset;
  EXPECT_EQ(verify_core_executable(core, unset).error(), "VPN Core 损坏，请重新安装客户端");
  EXPECT_EQ(verify_rule_sets(geosite, geoip, unset).error(), "规则集损坏，请重新安装客户端");
}

}  // namespace
}  // namespace kiv
