#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "shell/responder.h"
#include "shell/type_registry.h"

namespace kiv::shell {

// Window events, delivered on the main thread.
struct CloseRequested {
  bool prevented = false;
  void prevent_close() { prevented = true; }
};
struct FocusChanged {
  bool focused;
};
struct OtherWindowEvent {
  std::string kind;
};
using WindowEvent = std::variant<CloseRequested, FocusChanged, OtherWindowEvent>;

// The decision on an exit request the handler deferred. It is synchronised,
// not owned: it is taken once, from any thread, by the handler (go_ahead,
// cancel, or dropping the answer undecided, which cancels) or by the shell
// (a second start that asks for the window meanwhile cancels). The first
// decision stands; the later ones answer false and change nothing.
class PendingExit {
 public:
  class Decision;
  explicit PendingExit(std::shared_ptr<Decision> decision) : decision_(std::move(decision)) {}
  PendingExit(PendingExit&&) noexcept = default;
  PendingExit& operator=(PendingExit&&) = delete;
  ~PendingExit() { (void)cancel(); }

  // True when this call decided.
  bool go_ahead();
  bool cancel();
  bool undecided() const;

 private:
  std::shared_ptr<Decision> decision_;
};

// Run events, delivered on the main thread to the handler given to run().
struct Ready {};
struct ExitRequested {
  std::optional<int> code;  // none when the last window closed
  // Another request's exit awaits its decision: unless this one is
  // prevented, it goes ahead or not with that one.
  bool joins_pending = false;
  bool prevented = false;
  void prevent_exit() { prevented = true; }
  // The handler decides later, through the answer (the one pending, when
  // this request joins it). The loop runs on meanwhile.
  PendingExit defer_exit() {
    deferred = true;
    return PendingExit(decision);
  }
  std::shared_ptr<PendingExit::Decision> decision{};  // set by the shell
  bool deferred = false;
};
struct Exiting {};
using RunEvent = std::variant<Ready, ExitRequested, Exiting>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Callable from any thread; the work is handed to the main thread.
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
};

// One command call from the page. `args_json` is the JSON text of the
// arguments object as the page sent it.
struct PageCall {
  std::string command;
  std::string args_json;
  Responder responder;
  // The page sent raw bytes instead of a JSON object; `args_json` is "{}".
  bool raw_body = false;
};

// What command bodies, handlers and background threads may do. The real
// shell (GTK) and the test shell implement it.
class Shell {
 public:
  virtual ~Shell() = default;

  // The program's shared objects (insert-only).
  TypeRegistry& registry() { return registry_; }
  // Platform seams (transport, launcher, prober, ...): kept apart from the
  // shared objects so tests can put fakes in without touching the registry.
  TypeRegistry& platform() { return platform_; }

  // Nothing when no window has that label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // To every page listener of `event`; `payload_json` is passed on as it is.
  // Any thread; never waits for the main thread.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Any thread; the exit request is raised later on the main thread, after
  // the current command has returned.
  virtual void request_exit(std::optional<int> code) = 0;
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // Where binaries/ and rules/ are shipped.
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  // Runs `job` on a blocking worker; the pool grows on demand.
  virtual void spawn_blocking(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;

 private:
  TypeRegistry registry_;
  TypeRegistry platform_;
};

// Handed to every command body, handler and background thread. Cheap to
// copy; keeps the shell alive.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  Shell& shell() const { return *shell_; }

  template <class T>
  bool manage(std::shared_ptr<T> object) const {
    return shell_->registry().manage(std::move(object));
  }
  // Nothing when not registered (yet).
  template <class T>
  std::shared_ptr<T> try_state() const {
    return shell_->registry().get<T>();
  }
  template <class T>
  std::shared_ptr<T> platform() const {
    return shell_->platform().get<T>();
  }

  std::shared_ptr<Window> window(std::string_view label) const { return shell_->window(label); }
  Status emit(std::string_view event, std::string payload_json) const {
    return shell_->emit(event, std::move(payload_json));
  }
  void request_exit(std::optional<int> code) const { shell_->request_exit(code); }
  Result<std::filesystem::path> app_data_dir() const { return shell_->app_data_dir(); }
  Result<std::filesystem::path> resource_dir() const { return shell_->resource_dir(); }
  void spawn_blocking(std::function<void()> job) const { shell_->spawn_blocking(std::move(job)); }

 private:
  std::shared_ptr<Shell> shell_;
};

// What the program hands the shell when it builds the application.
struct AppSpec {
  // In the running instance, when a second start handed over its arguments.
  std::function<void(AppHandle, std::vector<std::string> argv, std::string cwd)> on_second_instance;
  // On the main thread after window "main" exists, before any page call.
  std::function<Status(AppHandle)> setup;
  std::function<void(AppHandle, Window&, WindowEvent&)> on_window_event;
  // Every page call; the call's responder must be answered (or dropped).
  std::function<void(AppHandle, PageCall)> on_command;
};

}  // namespace kiv::shell
