/*
 * Checks that a release manifest is read strictly from text into one entry per platform. The
 * helpers entry() and manifest() assemble a valid document from string pieces, and each test row
 * replaces one piece to bring in a single deviation. Unlike the settings and node readers, this
 * one refuses unknown keys at every level. It checks structure and types but not meaning, so empty
 * strings and unfamiliar schema versions still read.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/release_manifest.h"

namespace kiv {
namespace {

// Builds one platform entry with a version-dependent url and a 64-character sha256. The extra text
// lands directly after notes, so it must bring its own leading comma, as in ,"versionCode":302.
std::string entry(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","minimumSupported":"0.2.0","mandatory":false,)" +
         R"("url":"https://dl.example/)" + version + R"(","sha256":")" + std::string(64, 'a') +
         R"(","notes":"n")" + extra + "}";
}

const std::string kWindows = entry("0.3.0");
const std::string kMac = entry("0.3.1");
// Android is the one platform whose entry needs versionCode; the same key in a windows entry is
// refused as unknown.
const std::string kAndroid = entry("0.3.2", R"(,"versionCode":302)");

// Arguments are pasted in as raw JSON. That lets a row append a further platform after the android
// entry, add a top-level key through top (with its leading comma), or pass a schema that is no
// number at all, such as null or "1".
std::string manifest(const std::string& windows = kWindows, const std::string& mac = kMac,
                     const std::string& android = kAndroid, const std::string& top = "",
                     const std::string& schema = "1") {
  return R"({"schemaVersion":)" + schema + R"(,"publishedAt":"2026-12-01T08:00:00Z",)" +
         R"("platforms":{"windows-x64":)" + windows + R"(,"macos-universal":)" + mac +
         R"(,"android-arm64":)" + android + "}" + top + "}";
}

TEST(ReleaseManifest, ReadsEveryMemberIntoPlace) {
  auto read = ReleaseManifest::deserialize(manifest());
  ASSERT_TRUE(read.has_value()) << read.error();
  const std::string sha(64, 'a');
  // The three versions differ so that entries stored under the wrong platform would break the
  // comparison. In the android initializer the version code comes second, matching its place in
  // the array form.
  const ReleaseManifest expected{
      .schema_version = 1,
      .published_at = "2026-12-01T08:00:00Z",
      .platforms =
          {
              .windows_x64 = {"0.3.0", "0.2.0", false, "https://dl.example/0.3.0", sha, "n"},
              .macos_universal = {"0.3.1", "0.2.0", false, "https://dl.example/0.3.1", sha, "n"},
              .android_arm64 = {"0.3.2", 302, "0.2.0", false, "https://dl.example/0.3.2", sha, "n"},
          },
  };
  EXPECT_EQ(*read, expected);
}

TEST(ReleaseManifest, ReaderTable) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // Reverses the key order of the top level, of the platforms and of the windows entry. Its
  // one-letter sha256 and url also show that the reader does not check the format of these texts.
  const std::string platforms_reordered =
      R"({"platforms":{"android-arm64":)" + kAndroid + R"(,"macos-universal":)" + kMac +
      R"(,"windows-x64":)" +
      R"({"notes":"n","sha256":"s","url":"u","mandatory":true,"minimumSupported":"m","version":"v"})" +
      R"(},"publishedAt":"p","schemaVersion":1})";
  const std::string without_android =
      R"({"schemaVersion":1,"publishedAt":"p","platforms":{"windows-x64":)" + kWindows +
      R"(,"macos-universal":)" + kMac + "}}";
  // schemaVersion must be an integer that fits eight bits: 255 reads, 256 and 1.0 do not. A value
  // of 2 is accepted, so a caller that supports only certain versions has to compare the field
  // itself. The array form needs an exact length, six elements for windows and seven for android.
  // Whitespace may follow the document, but a second value, other text or a leading byte order
  // mark is refused.
  const Case cases[] = {
      {"valid", manifest(), true},
      {"keys in any order at every level", platforms_reordered, true},
      {"trailing line feed", manifest() + "\n", true},
      {"second value", manifest() + "{}", false},
      {"other text after the value", manifest() + " x", false},
      {"byte order mark", "\xEF\xBB\xBF" + manifest(), false},
      {"extra top-level key", manifest(kWindows, kMac, kAndroid, R"(,"channel":"stable")"), false},
      {"extra platform key", manifest(kWindows, kMac, kAndroid + R"(,"linux-x64":)" + kWindows),
       false},
      {"extra key in an entry", manifest(entry("0.3.0", R"(,"size":1)")), false},
      {"android entry missing", without_android, false},
      {"entry without sha256",
       manifest(R"({"version":"v","minimumSupported":"m","mandatory":true,"url":"u","notes":"n"})"),
       false},
      {"android entry without versionCode", manifest(kWindows, kMac, entry("0.3.2")), false},
      {"windows entry with versionCode", manifest(entry("0.3.0", R"(,"versionCode":1)")), false},
      {"key twice with equal values", manifest(entry("0.3.0", R"(,"notes":"n")")), false},
      {"schemaVersion 2 reads", manifest(kWindows, kMac, kAndroid, "", "2"), true},
      {"schemaVersion 255", manifest(kWindows, kMac, kAndroid, "", "255"), true},
      {"schemaVersion 256", manifest(kWindows, kMac, kAndroid, "", "256"), false},
      {"schemaVersion -1", manifest(kWindows, kMac, kAndroid, "", "-1"), false},
      {"schemaVersion 1.0", manifest(kWindows, kMac, kAndroid, "", "1.0"), false},
      {"schemaVersion as string", manifest(kWindows, kMac, kAndroid, "", R"("1")"), false},
      {"schemaVersion null", manifest(kWindows, kMac, kAndroid, "", "null"), false},
      {"versionCode 0 reads", manifest(kWindows, kMac, entry("0.3.2", R"(,"versionCode":0)")),
       true},
      {"versionCode largest",
       manifest(kWindows, kMac, entry("0.3.2", R"(,"versionCode":18446744073709551615)")), true},
      {"versionCode negative", manifest(kWindows, kMac, entry("0.3.2", R"(,"versionCode":-1)")),
       false},
      {"mandatory as string",
       manifest(R"({"version":"v","minimumSupported":"m","mandatory":"true","url":"u",)"
                R"("sha256":"s","notes":"n"})"),
       false},
      {"mandatory as number",
       manifest(R"({"version":"v","minimumSupported":"m","mandatory":1,"url":"u",)"
                R"("sha256":"s","notes":"n"})"),
       false},
      {"url null",
       manifest(R"({"version":"v","minimumSupported":"m","mandatory":true,"url":null,)"
                R"("sha256":"s","notes":"n"})"),
       false},
      {"empty strings read",
       manifest(R"({"version":"","minimumSupported":"","mandatory":true,"url":"",)"
                R"("sha256":"","notes":""})"),
       true},
      {"key differing in letter case",
       manifest(R"({"version":"v","minimumsupported":"m","mandatory":true,"url":"u",)"
                R"("sha256":"s","notes":"n"})"),
       false},
      {"entry as an array of six", manifest(R"(["v","m",true,"u","s","n"])"), true},
      {"entry as an array of seven", manifest(R"(["v","m",true,"u","s","n","x"])"), false},
      {"android entry as an array of seven",
       manifest(kWindows, kMac, R"(["v",1,"m",true,"u","s","n"])"), true},
      {"android entry as an array of six", manifest(kWindows, kMac, R"(["v",1,"m",true,"u","s"])"),
       false},
  };
  for (const auto& c : cases) {
    auto read = ReleaseManifest::deserialize(c.json);
    // The reader's error text is appended only when the read failed, because error() may not be
    // called on a result that holds a value.
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

}  // namespace
}  // namespace kiv
