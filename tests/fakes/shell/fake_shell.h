#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/shell/fake_window.h"
#include "fakes/shell/main_loop.h"
#include "shell/blocking_pool.h"
#include "shell/exit_requests.h"
#include "shell/shell.h"

namespace kiv::fake {

struct FakeShellOptions {
  // Empty: "data" and "resources" inside a fresh temporary folder that goes
  // with the shell. Neither folder is created; the resource folder's parent is.
  std::filesystem::path data_dir{};
  std::filesystem::path resource_dir{};
  // Set: the shell answers this failure instead of the folder.
  std::optional<std::string> data_dir_error{};
  std::optional<std::string> resource_dir_error{};
};

struct EmittedEvent {
  std::string event;
  std::string payload;
  bool from_main_thread = false;
};

struct CallOutcome {
  bool ok = false;
  std::string text;  // the answer's JSON, or the rejection message
};

using RunEventHandler = std::function<void(shell::AppHandle, shell::RunEvent&)>;

// How the blocking workers treat the jobs they are given.
enum class JobFault {
  none,
  throws,   // each job ends by a throw before it does anything
  refused,  // no worker can be started: spawning throws as a failed thread start does
  dropped,  // each job is destroyed without being run
};

// The application shell for tests: a main-loop thread of its own (so a
// synchronous command really holds up what is queued behind it), a growing
// pool of blocking workers, one window "main", and a log of emitted events.
// The test side raises what the window system would: page calls, close and
// exit requests, focus changes, a second start.
class FakeShell final : public shell::Shell, public std::enable_shared_from_this<FakeShell> {
 public:
  static std::shared_ptr<FakeShell> create(FakeShellOptions options = {});
  ~FakeShell() override;

  shell::AppHandle handle();

  // Creates window "main", then runs the setup step on the main thread and,
  // when it succeeds, delivers Ready. Waits for both; answers the setup's result.
  Status start(shell::AppSpec spec, RunEventHandler on_run_event = {});

  // Everything below is queued to the main thread; each future is ready once
  // the main thread has handled it (a call's once the page call is answered).
  std::future<CallOutcome> call(std::string command, std::string args_json = "{}");
  // True when the window closed (the last one closing raises an exit request).
  std::future<bool> close_window(std::string label = "main");
  // True when the exit went ahead; ready once it is decided, also when its
  // handler decides later. One raised while another waits for its decision
  // reaches the handler too and, unless prevented, shares that decision.
  std::future<bool> raise_exit_request(std::optional<int> code);
  std::future<void> change_focus(bool focused, std::string label = "main");
  // True when the running instance took the start (it is acknowledged).
  std::future<bool> second_start(std::vector<std::string> argv, std::string cwd);
  // SIGINT or SIGTERM, as the window system's loop delivers it.
  std::future<void> raise_exit_signal(int signal);
  std::future<void> run_on_main(std::function<void()> job);

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  // Until an event of that name (and payload, when given) is in the log.
  bool wait_for_event(std::string_view event, std::optional<std::string_view> payload,
                      std::chrono::milliseconds timeout);
  void clear_events();
  // While set, emit answers a failure and logs nothing.
  void set_emit_failure(std::optional<std::string> failure);
  void set_job_fault(JobFault fault);

  // Also after the window was destroyed (window() then answers nothing).
  std::shared_ptr<FakeWindow> fake_window(std::string_view label = "main") const;
  std::optional<int> exit_code() const;
  // The signal that ended the run at once, without an exit.
  std::optional<int> ended_by_signal() const;
  bool wait_for_exit(std::chrono::milliseconds timeout);
  void wait_workers_idle();
  std::size_t worker_threads() const;
  // Ends the main loop and waits for the workers; the destructor does it too.
  void stop();

  // shell::Shell
  std::shared_ptr<shell::Window> window(std::string_view label) override;
  Status emit(std::string_view event, std::string payload_json) override;
  void request_exit(std::optional<int> code) override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  void spawn_blocking(std::function<void()> job) override;
  bool on_main_thread() const override;

 private:
  explicit FakeShell(FakeShellOptions options);

  template <class R>
  std::future<R> on_main(std::move_only_function<R()> job);
  void deliver_run_event(shell::RunEvent& event);
  void deliver_window_event(shell::Window& window, shell::WindowEvent& event);
  void exit_now(int code);
  void end_at_once(int signal);
  bool handle_close(const std::string& label);

  FakeShellOptions options_;
  std::filesystem::path temp_root_;
  shell::AppSpec spec_;
  RunEventHandler on_run_event_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> all_windows_;

  mutable std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> emit_failure_;

  mutable std::mutex exit_mutex_;
  std::condition_variable exited_;
  std::optional<int> exit_code_;
  std::optional<int> ended_by_signal_;
  // Main loop only; made once the shell is shared, which its posts need.
  std::optional<shell::ExitRequests> exits_;

  std::atomic<JobFault> job_fault_{JobFault::none};
  std::atomic<bool> stopped_{false};  // later jobs are dropped unrun
  shell::BlockingPool workers_;
  MainLoop loop_;  // last member: its thread ends before the rest goes
};

}  // namespace kiv::fake
