/*
 * Sends profile answers larger than the body limit through the real transport and checks that
 * fetch_profile reports each with the text for its status: invalid answer for a 200, unavailable
 * for a 426.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_service_fake.h"
#include "service/account_requests.h"
#include "service/build_settings.h"
#include "service/fake_transport.h"
#include "service/service_texts.h"

namespace kiv {
namespace {

using fakes::Reply;

// No answer body above the cap is read, whatever the call: each maps it to
// the text it gives an unreadable body.
TEST(ServiceBodyCap, AccountAnswersAboveTheCapAreUnreadable) {
  fakes::AccountServiceFake fake(
      std::string(ACCOUNT_SERVICE_BASE.substr(std::string_view("https://").size())));
  auto transport = testing::transport_to(fake, fake.connect_to());
  // One byte past kServiceBodyLimit, the smallest body that is too large.
  const std::string over(platform::kServiceBodyLimit + 1, ' ');
  Reply chunked = Reply::json(200, over);
  // A chunked reply announces no length, so the limit has to be applied while the bytes arrive.
  chunked.chunked = true;
  struct Case {
    const char* name;
    Reply reply;
    std::string_view text;
  };
  // The padded marker would be valid JSON without the cap, since spaces may follow a value, so
  // only its size keeps it from asking for an update.
  const Case cases[] = {
      {"announced", Reply::json(200, over), texts::kAccountInvalidAnswer},
      {"chunked", chunked, texts::kAccountInvalidAnswer},
      {"426 marker padded over the cap",
       Reply::json(426, R"({"error":"client_update_required"})" + over),
       texts::kAccountUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.answer_profile(c.reply);
    auto answer = fetch_profile(*transport, "tok");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ServiceError::message(std::string(c.text)));
  }
  EXPECT_THAT(fake.unexpected(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kiv
