/*
 * Drives the fake shell through start, page calls, window events, background jobs, emitted events
 * and exit. Its handlers run one after another on the shell's main thread, while the test thread
 * posts work to it and waits on the returned futures. Tests let a handler record what it saw in
 * local variables and read them once start, a future or a wait has shown that the handler is done.
 * Promises hold a thread at a known point, so that order can be checked without guessing at
 * timing.
 */
#include "fakes/shell/fake_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace kiv::fake {
namespace {

using namespace std::chrono_literals;

// An upper bound for things that must happen, so a slow machine does not fail the test; a passing
// run goes on as soon as the result is there.
constexpr auto kWait = 30s;

// Polls without waiting, so it can also show that something has not finished yet.
template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

// Gives false when the time runs out, so a hang shows up as a failed expectation and not as a
// get() that never returns.
template <class T>
bool becomes_ready(std::future<T>& f) {
  return f.wait_for(kWait) == std::future_status::ready;
}

// A plain type to register with the shell; id tells two registered objects apart.
struct Seam {
  int id = 0;
};

// Makes a new shell for each test but leaves it unstarted, so that each test can pass its own spec
// and run handler.
class FakeShellTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here returns from this helper only, and the test body goes on. A test that
  // expects start to fail calls shell_->start itself.
  void start(shell::AppSpec spec = {}, RunEventHandler on_run = {}) {
    ASSERT_TRUE(shell_->start(std::move(spec), std::move(on_run)).has_value());
  }

  std::shared_ptr<FakeShell> shell_ = FakeShell::create();
};

TEST_F(FakeShellTest, SetupRunsOnTheMainThreadAfterTheWindowExists) {
  bool had_window = false;
  bool on_main = false;
  std::vector<std::string> run_events;
  shell::AppSpec spec;
  spec.setup = [&](shell::AppHandle app) {
    had_window = app.window("main") != nullptr;
    on_main = app.shell().on_main_thread();
    return Status{};
  };
  start(std::move(spec), [&](shell::AppHandle, shell::RunEvent& event) {
    if (std::holds_alternative<shell::Ready>(event)) {
      run_events.push_back("ready");
    }
  });
  // These locals are read at once and without a lock, so start() must not return before setup and
  // the Ready event are through.
  EXPECT_TRUE(had_window);
  EXPECT_TRUE(on_main);
  EXPECT_EQ(run_events, std::vector<std::string>{"ready"});
  EXPECT_FALSE(shell_->on_main_thread());
}

TEST_F(FakeShellTest, AFailedSetupIsAnsweredAndDeliversNoReady) {
  bool ready_seen = false;
  shell::AppSpec spec;
  spec.setup = [](shell::AppHandle) -> Status { return fail("no data folder"); };
  Status started = shell_->start(std::move(spec), [&](shell::AppHandle, shell::RunEvent& event) {
    ready_seen = ready_seen || std::holds_alternative<shell::Ready>(event);
  });
  // Setup's error must come back as start's own result, word for word.
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "no data folder");
  EXPECT_FALSE(ready_seen);
}

TEST_F(FakeShellTest, ASynchronousCommandHoldsUpWhatIsQueuedBehindIt) {
  std::promise<void> release;
  // A shared_future can be copied into the handler, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  shell::AppSpec spec;
  spec.on_command = [released](shell::AppHandle app, shell::PageCall call) {
    EXPECT_TRUE(app.shell().on_main_thread());
    if (call.command == "slow") {
      released.wait();
    }
    call.responder.resolve("\"" + call.command + "\"");
  };
  start(std::move(spec));

  auto slow = shell_->call("slow");
  auto focus = shell_->change_focus(false);
  auto quick = shell_->call("quick");
  // Gives a shell that wrongly ran calls side by side the time to finish the other two; otherwise
  // nothing changes during the sleep.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ready(slow));
  EXPECT_FALSE(ready(focus));
  EXPECT_FALSE(ready(quick));

  release.set_value();
  // quick was queued last, so once it is ready the focus change ahead of it must be ready too,
  // without further waiting.
  ASSERT_TRUE(becomes_ready(quick));
  EXPECT_TRUE(ready(focus));
  CallOutcome outcome = slow.get();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "\"slow\"");
}

TEST_F(FakeShellTest, AnswersFromWorkersAndDroppedCallsReachTheCaller) {
  shell::AppSpec spec;
  spec.on_command = [](shell::AppHandle app, shell::PageCall call) {
    // Returning destroys the call with its responder unused. The caller must then get
    // kDroppedCallText and not wait forever.
    if (call.command == "dropped") {
      return;
    }
    // The call moves into shared ownership so that its responder lives on after this handler
    // returns. The lambda's own copies are const, but the object behind the pointer can still be
    // used to answer.
    app.spawn_blocking([call = std::make_shared<shell::PageCall>(std::move(call)), app] {
      EXPECT_FALSE(app.shell().on_main_thread());
      call->responder.reject("refused: " + call->args_json);
    });
  };
  start(std::move(spec));

  CallOutcome rejected = shell_->call("async", R"({"mode":"rule"})").get();
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.text, R"(refused: {"mode":"rule"})");

  CallOutcome dropped = shell_->call("dropped").get();
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.text, shell::kDroppedCallText);
}

TEST_F(FakeShellTest, BlockingWorkersGrowSoNoJobWaitsForAnother) {
  start();
  constexpr int kJobs = 6;
  std::latch all_running(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    // Each job waits until every job runs: a fixed-size pool would hang here.
    shell_->spawn_blocking([&] { all_running.arrive_and_wait(); });
  }
  // The jobs refer to the latch on this stack frame, so the test must not leave before they have
  // finished.
  shell_->wait_workers_idle();
  EXPECT_GE(shell_->worker_threads(), std::size_t{kJobs});
}

TEST_F(FakeShellTest, EmitFromAnyThreadIsLoggedWithoutWaitingForTheMainThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start();
  // Occupies the main thread until the release, so an emit that handed its work to that thread and
  // waited would hang at the join below.
  auto blocked = shell_->run_on_main([released] { released.wait(); });

  std::thread worker([&] { EXPECT_TRUE(shell_->emit("runtime-updated", "\"routing\"")); });
  worker.join();  // returns although the main thread is busy
  EXPECT_TRUE(shell_->wait_for_event("runtime-updated", "\"routing\"", kWait));

  shell_->set_emit_failure("no listener");
  EXPECT_FALSE(shell_->emit("release", "null").has_value());
  shell_->set_emit_failure(std::nullopt);

  release.set_value();
  blocked.get();
  ASSERT_TRUE(shell_->emit("account", "null"));
  std::vector<EmittedEvent> events = shell_->events();
  // The refused emit is not logged, which leaves two: runtime-updated from the worker and account
  // from the test thread.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].from_main_thread);
  EXPECT_EQ(events[1].event, "account");
}

TEST_F(FakeShellTest, WindowLookupByLabelCountsShowAndFocus) {
  start();
  EXPECT_EQ(shell_->window("settings"), nullptr);
  std::shared_ptr<shell::Window> main = shell_->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->label(), "main");
  EXPECT_TRUE(main->show());
  EXPECT_TRUE(main->set_focus());
  EXPECT_TRUE(main->set_focus());
  // The counters count calls and not state, so focusing an already focused window still adds one.
  EXPECT_EQ(shell_->fake_window()->shown(), 1);
  EXPECT_EQ(shell_->fake_window()->focused(), 2);
}

// One way an exit request can go: what the handler does with it (prevent, later) and what must
// follow. exits is the answer the requester gets; exit_code stays empty when the loop keeps
// running.
struct ExitCase {
  const char* name;
  bool prevent;
  std::optional<int> code;
  bool exits;
  std::optional<int> exit_code;
  // Deferred, then decided from another thread: true goes ahead, false drops
  // the pending exit undecided.
  std::optional<bool> later = std::nullopt;
};

// GoogleTest finds this overload through the argument's namespace. Without it, a failure would
// print the struct as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitRequestTest : public FakeShellTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitRequestTest, TheRunHandlerDecides) {
  const ExitCase& c = GetParam();
  std::vector<std::string> seen;
  std::optional<shell::PendingExit> pending;
  start({}, [&](shell::AppHandle, shell::RunEvent& event) {
    if (auto* request = std::get_if<shell::ExitRequested>(&event)) {
      // -1 stands for a request without a code, so the record can tell it from code 0.
      seen.push_back("requested:" + std::to_string(request->code.value_or(-1)) +
                     (request->joins_pending ? " joining" : ""));
      if (c.prevent) {
        request->prevent_exit();
      }
      // Only the first request is deferred. One that joins it shares its decision, and a second
      // emplace would destroy the first PendingExit while it is still undecided.
      if (c.later && !request->joins_pending) {
        pending.emplace(request->defer_exit());
      }
    } else if (std::holds_alternative<shell::Exiting>(event)) {
      seen.push_back("exiting");
    }
  });
  std::future<bool> decided = shell_->raise_exit_request(c.code);
  std::vector<std::string> expected{"requested:" + std::to_string(c.code.value_or(-1))};
  if (c.later) {
    // Undecided, the loop runs on; another request reaches the handler too,
    // and is decided with the first.
    std::future<bool> another = shell_->raise_exit_request(std::nullopt);
    // This empty job is queued behind the second request. When it is done, the handler has seen
    // both requests and the record can be read.
    shell_->run_on_main([] {}).get();
    EXPECT_EQ(decided.wait_for(0s), std::future_status::timeout);
    expected.push_back("requested:-1 joining");
    EXPECT_EQ(seen, expected);
    // join() makes sure the decision has been given before the results are read.
    std::thread([&, go_ahead = *c.later] {
      if (go_ahead) {
        pending->go_ahead();
      } else {
        // Destroying the PendingExit without a decision counts as a refusal, so the loop keeps
        // running.
        pending.reset();
      }
    }).join();
    EXPECT_EQ(another.get(), c.exits);
  }
  EXPECT_EQ(decided.get(), c.exits);
  if (c.exits) {
    expected.push_back("exiting");
  }
  EXPECT_EQ(seen, expected);
  // A request without a code ends with exit code 0; an exit that did not happen leaves no code at
  // all.
  EXPECT_EQ(shell_->exit_code(), c.exit_code);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores. Cases that defer nothing leave the last field out.
INSTANTIATE_TEST_SUITE_P(Cases, ExitRequestTest,
                         ::testing::Values(ExitCase{"Prevented", true, 0, false, std::nullopt},
                                           ExitCase{"WithCode", false, 3, true, 3},
                                           ExitCase{"WithoutCode", false, std::nullopt, true, 0},
                                           ExitCase{"DeferredGoesAhead", false, 4, true, 4, true},
                                           ExitCase{"DeferredDroppedUndecided", false, 4, false,
                                                    std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeShellTest, RequestExitFromACommandIsRaisedAfterTheCommandReturns) {
  std::atomic<bool> command_returned = false;
  bool returned_before_request = false;
  shell::AppSpec spec;
  spec.on_command = [&](shell::AppHandle app, shell::PageCall call) {
    app.request_exit(std::nullopt);
    call.responder.resolve("null");
    // Set as the handler's last step: if request_exit called the run handler directly, that
    // handler would still find false here.
    command_returned = true;
  };
  start(std::move(spec), [&](shell::AppHandle, shell::RunEvent& event) {
    if (std::holds_alternative<shell::ExitRequested>(event)) {
      returned_before_request = command_returned;
    }
  });
  EXPECT_TRUE(shell_->call("confirm_exit").get().ok);
  ASSERT_TRUE(shell_->wait_for_exit(kWait));
  EXPECT_TRUE(returned_before_request);
  // The loop has ended: later calls are dropped, not left hanging.
  EXPECT_EQ(shell_->call("get_state").get().text, shell::kDroppedCallText);
}

TEST_F(FakeShellTest, ClosingTheLastWindowAsksForAnExitWithoutCode) {
  // The window handler reads this on the main thread, so it is changed only between the two
  // closes, after the first one's future has been answered.
  bool prevent_close = true;
  std::vector<std::optional<int>> exit_requests;
  shell::AppSpec spec;
  spec.on_window_event = [&](shell::AppHandle, shell::Window& window, shell::WindowEvent& event) {
    EXPECT_EQ(window.label(), "main");
    if (auto* close = std::get_if<shell::CloseRequested>(&event); close && prevent_close) {
      close->prevent_close();
    }
  };
  start(std::move(spec), [&](shell::AppHandle, shell::RunEvent& event) {
    if (auto* request = std::get_if<shell::ExitRequested>(&event)) {
      exit_requests.push_back(request->code);
    }
  });

  // The future tells whether the window really closed. The handler prevented it, so the answer is
  // false and the window can still be looked up.
  EXPECT_FALSE(shell_->close_window().get());
  EXPECT_NE(shell_->window("main"), nullptr);

  prevent_close = false;
  // Nothing prevents this close, nor the exit request that follows from losing the only window, so
  // the loop ends.
  EXPECT_TRUE(shell_->close_window().get());
  ASSERT_TRUE(shell_->wait_for_exit(kWait));
  EXPECT_EQ(shell_->window("main"), nullptr);
  EXPECT_TRUE(shell_->fake_window()->destroyed());
  EXPECT_EQ(exit_requests, std::vector<std::optional<int>>{std::nullopt});
}

TEST_F(FakeShellTest, FocusChangesAndSecondStartsReachTheirHandlers) {
  std::vector<bool> focus;
  std::vector<std::string> second;
  shell::AppSpec spec;
  spec.on_window_event = [&](shell::AppHandle, shell::Window&, shell::WindowEvent& event) {
    if (auto* changed = std::get_if<shell::FocusChanged>(&event)) {
      focus.push_back(changed->focused);
    }
  };
  spec.on_second_instance = [&](shell::AppHandle app, std::vector<std::string> argv,
                                std::string cwd) {
    EXPECT_TRUE(app.shell().on_main_thread());
    second = argv;
    // The folder is appended to the arguments so that one comparison covers both.
    second.push_back(cwd);
  };
  start(std::move(spec));

  // Waiting on each future means the handlers are done with the vectors before they are compared.
  shell_->change_focus(true).get();
  shell_->change_focus(false).get();
  shell_->second_start({"kiv", "--flag"}, "/tmp").get();
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));
  EXPECT_EQ(second, (std::vector<std::string>{"kiv", "--flag", "/tmp"}));
}

TEST(FakeShellFolders, AnswersItsFoldersOrTheConfiguredFailure) {
  auto plain = FakeShell::create();
  ASSERT_TRUE(plain->app_data_dir());
  ASSERT_TRUE(plain->resource_dir());
  EXPECT_NE(*plain->app_data_dir(), *plain->resource_dir());
  // Only the parent has to exist; whether the data folder itself does is left open.
  EXPECT_TRUE(std::filesystem::is_directory(plain->app_data_dir()->parent_path()));

  auto failing = FakeShell::create({.data_dir_error = "no home folder"});
  ASSERT_FALSE(failing->app_data_dir().has_value());
  EXPECT_EQ(failing->app_data_dir().error(), "no home folder");
}

TEST(FakeShellHandle, SharedObjectsAndPlatformSeamsAreKeptApart) {
  auto shell = FakeShell::create();
  shell::AppHandle app = shell->handle();
  // The same type can sit in both registries. Registering 7 as a platform seam leaves try_state
  // empty, and adding 1 as shared state does not replace the 7.
  EXPECT_TRUE(shell->platform().manage(std::make_shared<Seam>(Seam{7})));
  EXPECT_EQ(app.platform<Seam>()->id, 7);
  EXPECT_EQ(app.try_state<Seam>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<Seam>(Seam{1})));
  EXPECT_EQ(app.try_state<Seam>()->id, 1);
  EXPECT_EQ(app.platform<Seam>()->id, 7);
}

TEST(FakeShellLifetime, AWorkerMayDropTheLastHandle) {
  // Declared outside the inner block because the job refers to the promise and may still run after
  // shell has gone out of scope.
  std::promise<void> done;
  auto finished = done.get_future();
  {
    auto shell = FakeShell::create();
    // The job's handle can be the last owner. The shell then goes away on one of its own workers,
    // which must not wait for itself.
    shell->spawn_blocking([app = shell->handle(), &done] { done.set_value(); });
  }
  EXPECT_TRUE(becomes_ready(finished));
}

}  // namespace
}  // namespace kiv::fake
