#include <gtest/gtest.h>

#include "app/exit_handling.h"
#include "fakes/account/account_service_fake.h"
#include "fakes/core/fake_core.h"
#include "fakes/shell/fake_shell.h"
#include "platform/curl_http_transport.h"
#include "service/build_settings.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

std::string account_host() {
  const std::string origin(ACCOUNT_SERVICE_BASE);
  return origin.substr(origin.find("://") + 3);
}

TEST(FocusRefresh, FocusGainsWhileARefreshIsUnderWayStartNoSecondRequest) {
  fakes::AccountServiceFake service(account_host());
  // The first profile request is held for a while; a second would find no
  // script and be logged as unexpected.
  auto held = fakes::Reply::json(500, "{}");
  held.stall_before_head = 1500ms;
  service.answer_profile(held);

  auto shell = fake::FakeShell::create();
  auto app = shell->handle();
  shell->platform().manage(platform::make_curl_transport({.trusted_ca_pem = service.ca_pem(),
                                                          .connect_to = {service.connect_to()},
                                                          .time_limit = 10s}));
  Runtime runtime;
  Session session;
  session.account_session = AccountSession{.token = "token", .expires_at = ""};
  session.migration.claimed = true;
  runtime.login_session = session;
  const auto refresh_gate = testing::set_up_handle(app, std::move(runtime)).refresh_gate;
  shell::AppSpec spec;
  spec.on_window_event = handle_window_event;
  ASSERT_TRUE(shell->start(std::move(spec)));

  for (int i = 0; i < 5; ++i)
    shell->change_focus(true).get();
  // Losing the focus starts nothing.
  shell->change_focus(false).get();

  // The held refresh is under way once its request has come; once it is
  // over the gate is free again.
  ASSERT_TRUE(fakes::eventually([&] { return !service.requests().empty(); }));
  EXPECT_TRUE(fakes::eventually([&] { return refresh_gate->try_lock().has_value(); }));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(service.unexpected().empty());
  EXPECT_EQ(service.unused_replies(), 0u);
}

}  // namespace
}  // namespace kiv
