/*
 * Runs setup_app through the fake shell and checks what it registers and in which order it starts
 * the background work. The Recorder supplies bodies and a starter that only write to a log, so a
 * test compares one list of strings. A successful setup loads the state, registers four objects
 * and only then starts the three bodies; a failed one leaves no object and an empty log.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "fakes/shell/fake_shell.h"
#include "platform/linux/key_file_protector.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

bool all_four_registered(const shell::AppHandle& app) {
  return app.try_state<StateLock>() && app.try_state<LifecycleGate>() &&
         app.try_state<ProfileRefreshGate>() && app.try_state<ExitApproval>();
}

// Not the opposite of all_four_registered: a setup that failed halfway, with one object left
// behind, makes both functions false.
bool none_registered(const shell::AppHandle& app) {
  return !app.try_state<StateLock>() && !app.try_state<LifecycleGate>() &&
         !app.try_state<ProfileRefreshGate>() && !app.try_state<ExitApproval>();
}

// Bodies and a starter that only write down what happened, in order.
struct Recorder {
  // The bodies keep a pointer to this Recorder, so it has to outlive them. The starter calls run()
  // on the spot instead of on a thread, which fixes the order of the log, and it looks for the
  // four objects at each start.
  BackgroundBodies bodies(shell::AppHandle expected) {
    auto body = [this, expected](std::string name) {
      return [this, expected, name](shell::AppHandle app) {
        // Handles are passed by value, so the shells behind them are compared by address.
        note(&app.shell() == &expected.shell() ? name : name + " with a foreign handle");
      };
    };
    return {.profile_refresh = body("profile refresh"),
            .update_check = body("update check"),
            .rtt_monitor = body("rtt monitor"),
            .start = [this, expected](std::function<void()> run) {
              note(all_four_registered(expected) ? "start" : "start before registration");
              run();
            }};
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  }
  std::mutex mutex;
  std::vector<std::string> log;
};

class SetupTest : public ::testing::Test {
 protected:
  std::shared_ptr<fake::FakeShell> make_shell(fake::FakeShellOptions options) {
    auto shell = fake::FakeShell::create(std::move(options));
    shell->platform().manage(std::make_shared<platform::KeyFileProtector>(dir_.path() / "keys"));
    return shell;
  }
  // The handle given to the Recorder is taken before the start and is separate from the one setup
  // receives, so the bodies can check that both lead to the same shell.
  Status run_setup(fake::FakeShell& shell) {
    auto app = shell.handle();
    shell::AppSpec spec;
    spec.setup = [&](shell::AppHandle handle) { return setup_app(handle, recorder_.bodies(app)); };
    return shell.start(std::move(spec));
  }

  testing::TempDir dir_;
  Recorder recorder_;
};

TEST_F(SetupTest, LoadsTheStateRegistersTheFourObjectsThenStartsTheThreeBodiesInOrder) {
  auto shell = make_shell({.data_dir = dir_.path() / "data"});
  auto app = shell->handle();

  ASSERT_TRUE(run_setup(*shell));

  // Each start is followed at once by its body's name, and a start that came too early would read
  // "start before registration".
  EXPECT_EQ(recorder_.log, (std::vector<std::string>{"start", "profile refresh", "start",
                                                     "update check", "start", "rtt monitor"}));
  {
    auto runtime = app.try_state<StateLock>()->lock();
    EXPECT_EQ(runtime->data_dir, dir_.path() / "data");
    EXPECT_EQ(runtime->status, "stopped");
  }
  EXPECT_TRUE(fs::exists(dir_.path() / "data" / "settings.json"));
  EXPECT_FALSE(app.try_state<ExitApproval>()->approved.load());
  // Both gates can be taken, so setup holds neither of them once it has returned.
  EXPECT_TRUE(app.try_state<LifecycleGate>()->try_lock());
  EXPECT_TRUE(app.try_state<ProfileRefreshGate>()->try_lock());
}

TEST_F(SetupTest, AFailureRegistersNothingAndStartsNothing) {
  // One file serves two cases: as the data directory itself it gives error 17, as the parent of
  // one error 20.
  std::ofstream(dir_.path() / "plain") << "a file where the data directory belongs";
  struct Case {
    std::string name;
    fake::FakeShellOptions options;
    std::string text;
  };
  const Case cases[] = {
      {"the data directory is a regular file",
       {.data_dir = dir_.path() / "plain"},
       "File exists (os error 17)"},
      {"its parent is a regular file",
       {.data_dir = dir_.path() / "plain" / "data"},
       "Not a directory (os error 20)"},
      {"the shell has no data directory",
       {.data_dir = dir_.path() / "data", .data_dir_error = "no application data directory"},
       "no application data directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shell for each case, so nothing registered in one can show up in the next.
    auto shell = make_shell(c.options);

    auto setup = run_setup(*shell);

    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error(), c.text);
    EXPECT_TRUE(none_registered(shell->handle()));
    EXPECT_TRUE(recorder_.log.empty());
  }
}

}  // namespace
}  // namespace kiv
