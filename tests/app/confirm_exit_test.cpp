/*
 * Runs confirm_exit on a bare fake shell and checks, from inside the run event the exit request
 * raises, that the approval was set before the request and that the code asked for was 0.
 */
#include "app/exit_handling.h"

#include <gtest/gtest.h>

#include "fakes/shell/fake_shell.h"
#include "storage/state_access.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(ConfirmExit, SetsTheApprovalAndAsksForTheExitWithCodeZero) {
  auto shell = fake::FakeShell::create();
  auto approval = std::make_shared<ExitApproval>();
  std::optional<bool> approved_at_request;
  // The outer optional stays empty if no exit request arrived; an empty inner one would be a
  // request without a code.
  std::optional<std::optional<int>> requested_code;
  shell::AppSpec spec;
  spec.setup = [&](shell::AppHandle app) -> Status {
    app.manage(approval);
    return {};
  };
  ASSERT_TRUE(shell->start(std::move(spec), [&](shell::AppHandle, shell::RunEvent& event) {
    if (auto* exit = std::get_if<shell::ExitRequested>(&event)) {
      approved_at_request = approval->approved.load();
      requested_code = exit->code;
    }
  }));

  // As the dispatcher runs it: a synchronous command on the main thread.
  shell->run_on_main([&] { ASSERT_TRUE(confirm_exit(shell->handle())); }).get();

  ASSERT_TRUE(shell->wait_for_exit(30s));
  EXPECT_EQ(approved_at_request, true);
  EXPECT_EQ(requested_code, std::optional<int>(0));
  EXPECT_EQ(shell->exit_code(), 0);
}

}  // namespace
}  // namespace kiv
