// Its own program: libcurl reads the variable once per process, so no other
// test may have started libcurl before this one sets it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "account_service_fake.h"
#include "platform/curl_http_transport.h"
#include "service/account_requests.h"
#include "service/build_settings.h"
#include "service/service_texts.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

TEST(TlsKeyLog, ASetVariableLeavesNoFileOfTlsSecrets) {
  testing::TempDir dir;
  const auto key_log = dir.path() / "keys.log";
  ASSERT_EQ(::setenv("SSLKEYLOGFILE", key_log.c_str(), 1), 0);

  fakes::AccountServiceFake fake(
      std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size())));
  fake.answer_profile(fakes::Reply::json(401, ""));
  platform::TransportOverrides o;
  o.trusted_ca_pem = fake.ca_pem();
  o.connect_to = {fake.connect_to()};
  auto answer = fetch_profile(*platform::make_curl_transport(std::move(o)), "tok");
  // The handshake happened: the service answered.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ServiceError::message(std::string(LOGIN_EXPIRED_TEXT)));
  EXPECT_FALSE(std::filesystem::exists(key_log));
}

}  // namespace
}  // namespace kiv
