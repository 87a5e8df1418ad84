/*
 * Runs an application against an in-memory shell, with a main loop, worker threads and fake
 * windows in place of a desktop. Test calls post tasks to the loop and return futures, so the
 * application's handlers run on the loop thread as they would in a real shell. Exit requests,
 * signals and second starts go through exits_, which calls back into the shell to raise events and
 * end the loop. Windows, events and the exit state each have their own mutex, because tests read
 * them from other threads. A shell is made with create, then started, and stop ends the loop
 * before it waits for the workers.
 */
#include "fakes/shell/fake_shell.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

namespace kiv::fake {
namespace {

std::filesystem::path make_temp_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-fake-shell-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. The empty
  // path returned on failure tells the destructor there is nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return pattern;
}

}  // namespace

std::shared_ptr<FakeShell> FakeShell::create(FakeShellOptions options) {
  // The shell must be owned by a shared_ptr before anything calls handle(), which relies on
  // shared_from_this.
  auto shell = std::shared_ptr<FakeShell>(new FakeShell(std::move(options)));
  FakeShell* self = shell.get();
  // A shared_ptr captured in exits_, a member of the shell, would keep the shell alive forever.
  // The weak one lets a late task be discarded once the shell is gone.
  std::weak_ptr<FakeShell> weak = shell;
  // As the window's: the same exit rules, on this shell's main loop.
  shell->exits_.emplace(shell::ExitRequests::Loop{
      .raise = [self](shell::RunEvent& event) { self->deliver_run_event(event); },
      .post =
          [weak](std::function<void()> task) {
            if (auto alive = weak.lock())
              alive->loop_.post(std::move(task));
          },
      .exit = [self](int code) { self->exit_now(code); },
      .end_at_once = [self](int signal) { self->end_at_once(signal); }});
  return shell;
}

FakeShell::FakeShell(FakeShellOptions options) : options_(std::move(options)) {
  // A temporary root is made when at least one directory is missing, and a directory the caller
  // gave is left as it is. Only the root is created here, not the data and resources paths below
  // it.
  if (options_.data_dir.empty() || options_.resource_dir.empty()) {
    temp_root_ = make_temp_root();
    if (options_.data_dir.empty()) {
      options_.data_dir = temp_root_ / "data";
    }
    if (options_.resource_dir.empty()) {
      options_.resource_dir = temp_root_ / "resources";
    }
  }
}

FakeShell::~FakeShell() {
  // The loop and the workers must be finished before the directory goes, or a job could still be
  // using files in it.
  stop();
  if (!temp_root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temp_root_, ignored);
  }
}

shell::AppHandle FakeShell::handle() {
  return shell::AppHandle(shared_from_this());
}

// Runs the job on the loop thread and hands its result to the future. The promise travels inside
// the task, so a task destroyed without running breaks the promise and the waiting get() throws
// instead of hanging.
template <class R>
std::future<R> FakeShell::on_main(std::move_only_function<R()> job) {
  std::promise<R> promise;
  std::future<R> future = promise.get_future();
  loop_.post([job = std::move(job), promise = std::move(promise)]() mutable {
    if constexpr (std::is_void_v<R>) {
      job();
      promise.set_value();
    } else {
      promise.set_value(job());
    }
  });
  return future;
}

// Blocks the caller until the task has run on the loop. The order is fixed: the handlers are
// stored, the main window exists, setup runs, and then Ready is delivered. A failed setup returns
// its status and Ready is not raised.
Status FakeShell::start(shell::AppSpec spec, RunEventHandler on_run_event) {
  return on_main<Status>(
             [this, spec = std::move(spec), on_run = std::move(on_run_event)]() mutable {
               spec_ = std::move(spec);
               on_run_event_ = std::move(on_run);
               {
                 // The lock ends before setup runs, since setup may look up a window and that
                 // takes the same mutex.
                 std::lock_guard lock(windows_mutex_);
                 auto main = std::make_shared<FakeWindow>("main");
                 windows_.emplace("main", main);
                 all_windows_.emplace("main", main);
               }
               if (spec_.setup) {
                 if (Status set_up = spec_.setup(handle()); !set_up) {
                   return set_up;
                 }
               }
               shell::RunEvent ready = shell::Ready{};
               deliver_run_event(ready);
               return Status{};
             })
      .get();
}

// The future is fulfilled when the responder is used, not when on_command returns, so a handler
// may keep the call and answer it later.
std::future<CallOutcome> FakeShell::call(std::string command, std::string args_json) {
  auto promise = std::make_shared<std::promise<CallOutcome>>();
  std::future<CallOutcome> future = promise->get_future();
  // Made here so that a call dropped by an ended loop is still answered.
  shell::Responder responder([promise](bool ok, std::string text) {
    promise->set_value(CallOutcome{ok, std::move(text)});
  });
  loop_.post([this, call = shell::PageCall{std::move(command), std::move(args_json),
                                           std::move(responder)}]() mutable {
    if (spec_.on_command) {
      spec_.on_command(handle(), std::move(call));
    }
  });
  return future;
}

std::future<bool> FakeShell::close_window(std::string label) {
  return on_main<bool>([this, label = std::move(label)] { return handle_close(label); });
}

// Does not use on_main, because the answer comes through the callback given to request, which need
// not have run when the task returns.
std::future<bool> FakeShell::raise_exit_request(std::optional<int> code) {
  auto decided = std::make_shared<std::promise<bool>>();
  std::future<bool> future = decided->get_future();
  loop_.post([this, code, decided] {
    exits_->request(code, [decided](bool exited) { decided->set_value(exited); });
  });
  return future;
}

std::future<void> FakeShell::change_focus(bool focused, std::string label) {
  return on_main<void>([this, focused, label = std::move(label)] {
    // A closed or unknown label gets no event, yet the future still completes.
    if (auto window = this->window(label)) {
      shell::WindowEvent event = shell::FocusChanged{focused};
      deliver_window_event(*window, event);
    }
  });
}

std::future<bool> FakeShell::second_start(std::vector<std::string> argv, std::string cwd) {
  return on_main<bool>([this, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
    // When exits_ does not take the second start, the application's handler is not called and the
    // result is false. When it does, the result is true even without a handler.
    if (!exits_->take_second_start()) {
      return false;
    }
    if (spec_.on_second_instance) {
      spec_.on_second_instance(handle(), std::move(argv), std::move(cwd));
    }
    return true;
  });
}

std::future<void> FakeShell::raise_exit_signal(int signal) {
  return on_main<void>([this, signal] { exits_->signal(signal); });
}

std::future<void> FakeShell::run_on_main(std::function<void()> job) {
  return on_main<void>(std::move(job));
}

void FakeShell::deliver_run_event(shell::RunEvent& event) {
  if (on_run_event_) {
    on_run_event_(handle(), event);
  }
}

void FakeShell::deliver_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (spec_.on_window_event) {
    spec_.on_window_event(handle(), window, event);
  }
}

void FakeShell::exit_now(int code) {
  // Exiting is delivered before the code is stored, so a test released by wait_for_exit knows the
  // handler has already returned.
  shell::RunEvent exiting = shell::Exiting{};
  deliver_run_event(exiting);
  {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = code;
  }
  exited_.notify_all();
  loop_.end_after_current();
}

// What the window's shell does to the process, short of ending the tests'.
void FakeShell::end_at_once(int signal) {
  {
    std::lock_guard lock(exit_mutex_);
    ended_by_signal_ = signal;
    // The shell convention for a process ended by a signal: SIGTERM, 15, gives 143. No Exiting
    // event is raised on this path.
    exit_code_ = 128 + signal;
  }
  exited_.notify_all();
  loop_.end_after_current();
}

// Returns true only if this call closed the window; an unknown label, a window already destroyed
// and a handler that prevented the close all give false.
bool FakeShell::handle_close(const std::string& label) {
  std::shared_ptr<FakeWindow> window = fake_window(label);
  if (!window || window->destroyed()) {
    return false;
  }
  shell::WindowEvent event = shell::CloseRequested{};
  deliver_window_event(*window, event);
  if (std::get<shell::CloseRequested>(event).prevented) {
    return false;
  }
  window->destroy();
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    // The window leaves the open ones but stays in all_windows_, so fake_window can still return
    // it for inspection.
    windows_.erase(label);
    last = windows_.empty();
  }
  // As a desktop shell does: the last window gone asks for an exit without a code.
  if (last) {
    // Called after the lock is released; the request is posted as a task of its own.
    request_exit(std::nullopt);
  }
  return true;
}

std::vector<EmittedEvent> FakeShell::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeShell::events_named(std::string_view event) const {
  std::vector<EmittedEvent> named;
  // events() returns a copy, so its entries can be moved out without touching the record.
  for (EmittedEvent& e : events()) {
    if (e.event == event) {
      named.push_back(std::move(e));
    }
  }
  return named;
}

// Looks at the events already recorded first, so one emitted before the call counts. Use
// clear_events to wait for a fresh one. Without a payload any matches; otherwise the JSON text
// must be identical.
bool FakeShell::wait_for_event(std::string_view event, std::optional<std::string_view> payload,
                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(events_mutex_);
  return events_changed_.wait_for(lock, timeout, [&] {
    return std::ranges::any_of(events_, [&](const EmittedEvent& e) {
      return e.event == event && (!payload || e.payload == *payload);
    });
  });
}

void FakeShell::clear_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
}

// Stays in force for later emits until nullopt is set; an emit that fails this way is not
// recorded.
void FakeShell::set_emit_failure(std::optional<std::string> failure) {
  std::lock_guard lock(events_mutex_);
  emit_failure_ = std::move(failure);
}

std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = all_windows_.find(label);
  return it == all_windows_.end() ? nullptr : it->second;
}

void FakeShell::set_job_fault(JobFault fault) {
  job_fault_ = fault;
}

std::optional<int> FakeShell::ended_by_signal() const {
  std::lock_guard lock(exit_mutex_);
  return ended_by_signal_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(exit_mutex_);
  return exit_code_;
}

bool FakeShell::wait_for_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(exit_mutex_);
  // The predicate covers an exit that happened before the wait began, and one by signal too, since
  // both store a code.
  return exited_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
}

void FakeShell::wait_workers_idle() {
  workers_.wait_idle();
}

std::size_t FakeShell::worker_threads() const {
  return workers_.thread_count();
}

void FakeShell::stop() {
  // Set first, so jobs offered while the loop and the workers wind down are turned away and the
  // final wait has no new work to chase.
  stopped_ = true;
  loop_.stop();
  workers_.wait_idle();
}

// Finds open windows only, unlike fake_window, which also finds closed ones.
std::shared_ptr<shell::Window> FakeShell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Status FakeShell::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(events_mutex_);
    if (emit_failure_) {
      return fail(*emit_failure_);
    }
    // Notes whether the emit came from the loop thread, so tests can check where an event was
    // sent.
    events_.push_back(EmittedEvent{std::string(event), std::move(payload_json), on_main_thread()});
  }
  events_changed_.notify_all();
  return {};
}

void FakeShell::request_exit(std::optional<int> code) {
  // Posting lets any thread ask, and a handler that asks finishes before the request is handled.
  loop_.post([this, code] { exits_->request(code); });
}

Result<std::filesystem::path> FakeShell::app_data_dir() const {
  if (options_.data_dir_error) {
    return fail(*options_.data_dir_error);
  }
  return options_.data_dir;
}

Result<std::filesystem::path> FakeShell::resource_dir() const {
  if (options_.resource_dir_error) {
    return fail(*options_.resource_dir_error);
  }
  return options_.resource_dir;
}

void FakeShell::spawn_blocking(std::function<void()> job) {
  if (stopped_) {
    return;
  }
  // The fault is read once per job, so a change affects jobs spawned afterwards and not those
  // already handed over.
  switch (job_fault_.load()) {
    case JobFault::none:
      break;
    case JobFault::throws:
      // The real job never runs but is kept inside the replacement, so what it captured lives
      // until the worker lets go of it.
      job = [job = std::move(job)] { throw std::runtime_error("the job failed"); };
      break;
    case JobFault::refused:
      // Thrown at the caller, with the error std::thread gives when the system can't start a
      // thread.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no worker can be started");
    case JobFault::dropped:
      // The job is destroyed unrun and the caller is not told, which tests code that waits for a
      // job's result.
      return;
  }
  workers_.spawn(std::move(job));
}

bool FakeShell::on_main_thread() const {
  return loop_.on_loop_thread();
}

}  // namespace kiv::fake
