#include <signal.h>

#include "core_fixture.h"

namespace kiv {
namespace {

class CoreAbandon : public testing::CoreFixture {};

// Mirrors the Windows job's kill-on-close: when the process that started
// the core dies without releasing it, the core goes too, with what it left
// in a session of its own.
TEST_F(CoreAbandon, CoreDiesWithTheProcessThatStartedIt) {
  behave({{"run", {{"never_ready", true}, {"stray", true}}}});
  platform::ProcessCommand command;
  command.program = KIV_CORE_SPAWN_HELPER;
  command.args = {config_.string()};
  auto helper = testing::shared_launcher().spawn(command);
  ASSERT_TRUE(helper) << helper.error();
  auto code = (*helper)->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 128u + SIGKILL);

  auto core_pid = fakes::fake_core_pid(runtime_);
  ASSERT_TRUE(core_pid);
  EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*core_pid); }));
  auto stray = fakes::fake_core_stray_pid(runtime_, "run");
  ASSERT_TRUE(stray);
  EXPECT_TRUE(fakes::eventually([&] { return fakes::process_gone(*stray); }));
  ::kill(*stray, SIGKILL);  // in case it did not end
}

}  // namespace
}  // namespace kiv
