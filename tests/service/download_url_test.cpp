#include "service/download_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/build_settings.h"

namespace kiv {
namespace {

struct GoldenCase {
  const char* input;
  // What the parser makes of an https address (without user information,
  // query and fragment); none when it refuses the text or the scheme differs.
  std::optional<std::string> parsed;
  // checked_download_url's answer on download.kiv.invalid.
  std::optional<std::string> download;
};

// Produced once by download_url_golden.mjs with Node's URL as the oracle.
const GoldenCase kGolden[] = {
#include "download_url_golden.inc"
};

TEST(DownloadUrl, ParsesAsTheUrlStandardDoes) {
  for (const GoldenCase& c : kGolden) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    auto url = parse_https_url(c.input);
    EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.parsed);
  }
}

TEST(DownloadUrl, AcceptsOnlyThePlainSiteAddressAndAnswersWhatToOpen) {
  for (const GoldenCase& c : kGolden) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(checked_download_url(c.input, "download.kiv.invalid"), c.download);
  }
}

TEST(DownloadUrl, ChecksAgainstTheBuildsDownloadHost) {
  const std::string root = "https://" + std::string(DOWNLOAD_HOST) + "/";
  EXPECT_EQ(checked_download_url(root), root);
  EXPECT_EQ(checked_download_url("https://" + std::string(DOWNLOAD_HOST) + ":8443/"), std::nullopt);
}

TEST(DownloadUrl, RefusesTextThatIsNotUtf8) {
  EXPECT_EQ(parse_https_url("https://download.kiv.invalid/\xff"), std::nullopt);
}

}  // namespace
}  // namespace kiv
