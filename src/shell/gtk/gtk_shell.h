/*
 * Hosts the program's page in GTK windows with WebKit views and links it to the program's
 * handlers. Signal handlers receive a ViewWindow and reach the GtkShell through it. A page message
 * passes from on_page_message to serve_page_message, which checks permissions and hands it to
 * handle_facility or dispatch; the reply goes back through answer. Messages that arrive before
 * set_ready wait in before_ready_, and exit requests go through exits_, which ends the main loop
 * by way of exit_now.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/blocking_pool.h"
#include "shell/bridge_protocol.h"
#include "shell/exit_requests.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/second_starts.h"
#include "shell/instance_guard.h"
#include "shell/shell.h"

namespace kiv::shell::gtk {

class GtkShell;

// One window with its web view. Lives as long as the shell.
class ViewWindow final : public Window {
 public:
  ViewWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override;
  Status set_focus() override;
  Status hide() override;

  GtkShell& shell_;
  std::string label_;
  // Cleared by exit_now when it destroys the widget, so the shell's destructor does not destroy it
  // again.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool local_page = false;  // the committed document is our own origin
  // Listener id to event name. Emptied when a new document is committed, since its listeners are
  // gone.
  std::map<std::uint64_t, std::string> subscriptions;
  // Not reset with the subscriptions: after ids 1 and 2 and a reload, the next listener gets 3, so
  // an old id cannot remove a new listener.
  std::uint64_t next_subscription = 1;
};

struct ShellPaths {
  std::filesystem::path data_dir;      // <user data>/<identifier>
  std::filesystem::path webview_data;  // local storage and friends
  std::filesystem::path webview_cache;
};

// Must be held by a shared_ptr: handle() calls shared_from_this, and work posted to the main loop
// keeps a weak reference, so it does nothing once the shell is gone.
class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(const AppContext& context, AppSpec spec, RunEventHandler on_run, ShellPaths paths);
  ~GtkShell() override;

  std::shared_ptr<Window> window(std::string_view label) override;
  Status emit(std::string_view event, std::string payload_json) override;
  void request_exit(std::optional<int> code) override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  void spawn_blocking(std::function<void()> job) override;
  bool on_main_thread() const override;

  // Main thread, in start-up order.
  void watch_second_starts(InstanceGuard guard);
  // SIGINT and SIGTERM become exit requests on the main loop.
  void watch_exit_signals();
  void exit_signal(int signal);
  Status create_windows();
  // Sets ready_ before replaying the waiting messages, or they would be queued again, and raises
  // Ready after them.
  void set_ready();
  void raise_run_event(RunEvent& event);
  int exit_status() const { return exit_status_; }
  const std::function<Status(AppHandle)>& setup_step() const { return spec_.setup; }

  // For test programs that drive the real window.
  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  // Signal handlers (main thread).
  void on_page_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) noexcept;
  void on_load_committed(ViewWindow& w);
  // Hides the window unless the program prevents the close, and requests an exit when no window is
  // left visible.
  bool on_close_request(ViewWindow& w);
  void on_focus_change(ViewWindow& w, bool focused);
  // True when the start is taken over (it is then acknowledged).
  bool on_second_start(Handover handover);

  const AppContext& context() const { return context_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

 private:
  void serve_page_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void keep_reply_context(JSCContext* context);
  void answer(WebKitScriptMessageReply* reply, const std::string& envelope);
  void handle_facility(ViewWindow& w, const BridgeMessage& message,
                       WebKitScriptMessageReply* reply);
  void dispatch(ViewWindow& w, BridgeMessage message, WebKitScriptMessageReply* reply);
  // Raises Exiting while the windows still exist, then destroys them and quits the main loop.
  void exit_now(int code);

  // Held by reference, so it must outlive the shell.
  const AppContext& context_;
  AppSpec spec_;
  RunEventHandler on_run_;
  ShellPaths paths_;
  std::thread::id main_thread_;
  BlockingPool pool_;
  std::unique_ptr<SecondStarts> second_starts_;
  ExitRequests exits_;
  std::vector<guint> signal_sources_;
  WebKitWebContext* web_context_ = nullptr;
  Ref<JSCContext> reply_context_;  // see keep_reply_context
  // The transparent comparator lets a string_view label be looked up without building a string.
  std::map<std::string, std::shared_ptr<ViewWindow>, std::less<>> windows_;
  bool ready_ = false;
  std::vector<std::function<void()>> before_ready_;
  int exit_status_ = 0;
};

}  // namespace kiv::shell::gtk
