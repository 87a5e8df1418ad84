#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <utility>

#include "shell/bridge_protocol.h"
#include "shell/downloads.h"
#include "shell/gtk/callback_guard.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/x11_time.h"
#include "shell/open_in_browser.h"

namespace kiv::shell::gtk {
namespace {

bool is_https_uri(const char* uri) {
  const auto parsed = Ref<GUri>::adopt(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  return parsed && g_strcmp0(g_uri_get_scheme(parsed.get()), "https") == 0 &&
         g_uri_get_host(parsed.get()) && *g_uri_get_host(parsed.get());
}

ViewWindow& window_of(gpointer data) {
  return *static_cast<ViewWindow*>(data);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = window_of(data);
  w.shell_.on_page_message(w, value, reply);
  return TRUE;
}

// target=_blank links: https only, in the system browser through the
// program's opener; never a second view.
void open_link(ViewWindow& w, const char* uri) {
  if (!uri || !is_https_uri(uri))
    return;
  if (auto opened = open_in_browser(w.shell_.handle(), uri); !opened)
    std::fprintf(stderr, "%s\n", opened.error().c_str());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    end_program_on_exception("the link handler", [&] { open_link(window_of(data), uri); });
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const std::string_view target = uri ? uri : "";
  if (is_page_uri(target) || target == "about:blank" || target == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else if (is_own_blob_url(target, kPageOrigin)) {
    // The page's own in-memory file (the saved report): downloaded, not shown.
    webkit_policy_decision_download(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED)
    window_of(data).shell_.on_load_committed(window_of(data));
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer) {
  std::fprintf(stderr, "web process ended (reason %d); reloading the page\n",
               static_cast<int>(reason));
  webkit_web_view_reload(view);
  return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void keep_zoom(GObject* view, GParamSpec*, gpointer) {
  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (webkit_web_view_get_zoom_level(web_view) != 1.0) {
    webkit_web_view_set_zoom_level(web_view, 1.0);
  }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = window_of(data);
  // Handled either way: a close that proceeds hides the window.
  end_program_on_exception("the close handler", [&w] { w.shell_.on_close_request(w); });
  return TRUE;
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto& w = window_of(data);
  end_program_on_exception("the focus handler", [&w, window] {
    w.shell_.on_focus_change(w, gtk_window_is_active(GTK_WINDOW(window)));
  });
}

// The same approval rules as any other exit: the core is stopped first.
template <int Signal>
gboolean on_exit_signal(gpointer shell) {
  end_program_on_exception("the exit signal handler",
                           [shell] { static_cast<GtkShell*>(shell)->exit_signal(Signal); });
  return G_SOURCE_CONTINUE;
}

// What is buffered for standard output and error is flushed; then the
// process ends as the signal ends a program that does not handle it, and
// what it started goes with it, as on its death.
[[noreturn]] void end_at_once(int signal) {
  std::fflush(nullptr);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  ::_exit(128 + signal);
}

Status for_window_on_main(GtkShell& shell, std::string label,
                          std::function<void(GtkWidget*)> action) {
  std::weak_ptr<GtkShell> weak = shell.weak_from_this();
  on_main_thread([weak, label = std::move(label), action = std::move(action)] {
    if (auto s = weak.lock()) {
      if (GtkWindow* window = s->gtk_window(label))
        action(GTK_WIDGET(window));
    }
  });
  return {};
}

// One for every window: the engine's own files where the paths say, our
// page under its scheme, and the page's downloads, whose outcome the page
// hears as an event.
WebKitWebContext* make_web_context(const ShellPaths& paths, const AppContext& app,
                                   std::weak_ptr<GtkShell> shell) {
  const auto data_manager = Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", paths.webview_data.c_str(), "base-cache-directory",
      paths.webview_cache.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager.get());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_page_scheme(context, app);
  watch_downloads(
      context, [shell = std::move(shell)](std::string_view id, const Result<std::string>& outcome) {
        if (auto self = shell.lock())
          (void)self->emit(kDownloadEvent, download_outcome_json(outcome, id));
      });
  return context;
}

// The bridge, in our own top frame only, with its handler answering `w`.
Ref<WebKitUserContentManager> make_bridge(ViewWindow& w) {
  auto content = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string bridge(bridge_script());
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const char* allow[] = {allowed.c_str(), nullptr};
  const auto script = Ref<WebKitUserScript>::adopt(
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  const std::string handler(kBridgeHandlerName);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  return content;
}

WebKitWebView* make_view(WebKitWebContext* context, ViewWindow& w) {
  const auto content = make_bridge(w);
  const auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), KIV_DEVELOPER_TOOLS != 0);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &w);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom), &w);
  return view;
}

void set_icon(GtkWindow* window, const IconImage& icon) {
  if (icon.width <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // The pixels are a constant table, so the pixbuf may point into it.
  const auto pixbuf = Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

// The top-level window around `w`'s view.
GtkWidget* make_window(const WindowConfig& config, const IconImage& icon, ViewWindow& w) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0)
    gtk_widget_set_size_request(widget, config.min_width, config.min_height);
  if (config.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, icon);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(w.view));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), &w);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active_changed), &w);
  return widget;
}

}  // namespace

Status ViewWindow::show() {
  return for_window_on_main(shell_, label_, [](GtkWidget* w) { gtk_widget_show(w); });
}

Status ViewWindow::set_focus() {
  return for_window_on_main(shell_, label_, [](GtkWidget* w) {
    gtk_window_present_with_time(GTK_WINDOW(w), server_time(w));
  });
}

Status ViewWindow::hide() {
  return for_window_on_main(shell_, label_, [](GtkWidget* w) { gtk_widget_hide(w); });
}

GtkShell::GtkShell(const AppContext& context, AppSpec spec, RunEventHandler on_run,
                   ShellPaths paths)
    : context_(context),
      spec_(std::move(spec)),
      on_run_(std::move(on_run)),
      paths_(std::move(paths)),
      main_thread_(std::this_thread::get_id()),
      exits_({.raise = [this](RunEvent& event) { raise_run_event(event); },
              .post = later_on_main_thread,
              .exit = [this](int code) { exit_now(code); },
              .end_at_once = end_at_once}) {}

GtkShell::~GtkShell() {
  for (guint source : signal_sources_)
    g_source_remove(source);
  for (auto& [label, w] : windows_) {
    if (w->window)
      gtk_widget_destroy(w->window);
  }
  // The web and JavaScript contexts are kept to the end of the process:
  // tearing down their VM at exit gains nothing and trips the sanitizers
  // inside JavaScriptCore.
  (void)reply_context_.release();
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  auto script = event_dispatch_script(event, payload_json);
  if (!script)
    return fail(script.error());
  std::weak_ptr<GtkShell> weak = weak_from_this();
  kiv::shell::gtk::on_main_thread([weak, event = std::string(event), script = std::move(*script)] {
    auto self = weak.lock();
    if (!self)
      return;
    for (auto& [label, w] : self->windows_) {
      bool subscribed = false;
      for (const auto& [id, name] : w->subscriptions)
        subscribed = subscribed || name == event;
      if (!subscribed || !w->view)
        continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
  return {};
}

void GtkShell::request_exit(std::optional<int> code) {
  std::weak_ptr<GtkShell> weak = weak_from_this();
  later_on_main_thread([weak, code] {
    if (auto self = weak.lock())
      self->exits_.request(code);
  });
}

Result<std::filesystem::path> GtkShell::app_data_dir() const {
  if (paths_.data_dir.empty())
    return fail("no application data directory");
  return paths_.data_dir;
}

Result<std::filesystem::path> GtkShell::resource_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail("cannot find the program's folder: " + ec.message());
  return exe.parent_path();
}

void GtkShell::spawn_blocking(std::function<void()> job) {
  pool_.spawn(std::move(job));
}

bool GtkShell::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkShell::watch_second_starts(InstanceGuard guard) {
  second_starts_ = std::make_unique<SecondStarts>(
      std::move(guard), [this](Handover handover) { return on_second_start(std::move(handover)); });
}

void GtkShell::watch_exit_signals() {
  signal_sources_.push_back(g_unix_signal_add(SIGINT, on_exit_signal<SIGINT>, this));
  signal_sources_.push_back(g_unix_signal_add(SIGTERM, on_exit_signal<SIGTERM>, this));
}

void GtkShell::exit_signal(int signal) {
  exits_.signal(signal);
}

bool GtkShell::on_second_start(Handover handover) {
  if (!exits_.take_second_start())
    return false;
  if (spec_.on_second_instance)
    spec_.on_second_instance(handle(), std::move(handover.argv), std::move(handover.cwd));
  return true;
}

Status GtkShell::create_windows() {
  web_context_ = make_web_context(paths_, context_, weak_from_this());
  for (const auto& config : context_.windows) {
    auto w = std::make_shared<ViewWindow>(*this, config.label);
    w->view = make_view(web_context_, *w);
    w->window = make_window(config, context_.window_icon, *w);
    windows_.emplace(config.label, w);

    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    webkit_web_view_load_uri(w->view, (std::string(kPageOrigin) + "/" + config.url).c_str());
  }
  if (windows_.empty())
    return fail("the configuration declares no window");
  return {};
}

void GtkShell::set_ready() {
  ready_ = true;
  for (auto& pending : std::exchange(before_ready_, {}))
    pending();
  RunEvent event = Ready{};
  raise_run_event(event);
}

void GtkShell::raise_run_event(RunEvent& event) {
  if (on_run_)
    on_run_(handle(), event);
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || !it->second->window ? nullptr : GTK_WINDOW(it->second->window);
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

void GtkShell::answer(WebKitScriptMessageReply* reply, const std::string& envelope) {
  const auto value =
      Ref<JSCValue>::adopt(jsc_value_new_string(reply_context_.get(), envelope.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

void GtkShell::on_load_committed(ViewWindow& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  w.local_page = uri && is_page_uri(uri);
  // A new document has no listeners yet.
  w.subscriptions.clear();
}

void GtkShell::on_page_message(ViewWindow& w, JSCValue* value,
                               WebKitScriptMessageReply* reply) noexcept {
  keep_reply_context(jsc_value_get_context(value));
  // The one boundary for the shell's own handling; a throw from the program's
  // handler is answered by the call's responder (see dispatch).
  try {
    serve_page_message(w, value, reply);
  } catch (...) {
    answer(reply, error_envelope(kShellFaultText));
  }
}

// WebKit reads a reply's value as one of its own shared context, whichever
// context made it: a string made anywhere else (a context of ours is another
// engine, with its own collector and string table) is swept and freed while
// WebKit still uses it. So answers are made in the context the newest message
// came in. WebKit replaces that context only after ten seconds without a
// message, and the page calls more often than that.
void GtkShell::keep_reply_context(JSCContext* context) {
  if (context != reply_context_.get())
    reply_context_ = Ref<JSCContext>::share(context);
}

void GtkShell::serve_page_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!ready_) {
    // Nothing is served before the setup step has returned.
    before_ready_.push_back([this, &w, value = Ref<JSCValue>::share(value),
                             reply = Ref<WebKitScriptMessageReply>::share(reply)] {
      on_page_message(w, value.get(), reply.get());
    });
    return;
  }
  if (!jsc_value_is_string(value))
    return answer(reply, error_envelope("malformed page call"));
  char* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text);
  g_free(text);
  if (!message)
    return answer(reply, error_envelope(message.error()));
  // The view only ever holds our own documents, and the bridge is only put
  // into our own top frame; the committed address is checked all the same.
  const char* uri = webkit_web_view_get_uri(w.view);
  const CallOrigin origin{.window_label = w.label(),
                          .local = w.local_page && uri && is_page_uri(uri)};
  const Status allowed = message->kind == BridgeMessage::Kind::invoke
                             ? check_command_call(context_.permissions, message->name, origin)
                             : check_facility_call(context_.permissions, message->name, origin);
  if (!allowed)
    return answer(reply, error_envelope(allowed.error()));
  if (message->kind == BridgeMessage::Kind::facility)
    return handle_facility(w, *message, reply);
  dispatch(w, std::move(*message), reply);
}

void GtkShell::handle_facility(ViewWindow& w, const BridgeMessage& message,
                               WebKitScriptMessageReply* reply) {
  if (message.name == "event.listen" && !message.event.empty()) {
    if (w.subscriptions.size() >= kMaxPageSubscriptions) {
      return answer(reply, error_envelope("event.listen refused: a page may hold at most " +
                                          std::to_string(kMaxPageSubscriptions) + " listeners"));
    }
    const auto id = w.next_subscription++;
    w.subscriptions.emplace(id, message.event);
    return answer(reply, ok_envelope(std::to_string(id)));
  }
  if (message.name == "event.unlisten") {
    w.subscriptions.erase(message.id);
    return answer(reply, ok_envelope("null"));
  }
  answer(reply, error_envelope(message.name + " not allowed"));
}

void GtkShell::dispatch(ViewWindow& w, BridgeMessage message, WebKitScriptMessageReply* reply) {
  if (!spec_.on_command)
    return answer(reply, error_envelope(kDroppedCallText));
  std::weak_ptr<GtkShell> weak = weak_from_this();
  Responder responder([weak, reply](bool ok, std::string text) {
    std::string envelope = ok ? ok_envelope(text) : error_envelope(text);
    kiv::shell::gtk::on_main_thread([weak, reply, envelope = std::move(envelope)] {
      if (auto self = weak.lock())
        self->answer(reply, envelope);
      webkit_script_message_reply_unref(reply);
    });
  });
  // Until the responder answers. Held by hand, not by a Ref in the responder:
  // that may die on any thread, and the reply is the main thread's.
  webkit_script_message_reply_ref(reply);
  (void)w;
  try {
    spec_.on_command(handle(), PageCall{.command = std::move(message.name),
                                        .args_json = std::move(message.args_json),
                                        .responder = std::move(responder),
                                        .raw_body = message.raw_body});
  } catch (...) {
    // The call's responder, dropped on the way out, has answered the page.
  }
}

bool GtkShell::on_close_request(ViewWindow& w) {
  WindowEvent event = CloseRequested{};
  if (spec_.on_window_event)
    spec_.on_window_event(handle(), w, event);
  if (std::get<CloseRequested>(event).prevented)
    return true;
  // Hide rather than destroy: should the exit that follows be refused, the
  // window can be shown again.
  gtk_widget_hide(w.window);
  bool visible = false;
  for (auto& [label, other] : windows_)
    visible = visible || gtk_widget_get_visible(other->window);
  if (!visible)
    request_exit(std::nullopt);
  return true;
}

void GtkShell::on_focus_change(ViewWindow& w, bool focused) {
  WindowEvent event = FocusChanged{.focused = focused};
  if (spec_.on_window_event)
    spec_.on_window_event(handle(), w, event);
}

void GtkShell::exit_now(int code) {
  exit_status_ = code;
  RunEvent event = Exiting{};
  raise_run_event(event);
  for (auto& [label, w] : windows_) {
    if (w->window)
      gtk_widget_destroy(std::exchange(w->window, nullptr));
    w->view = nullptr;
  }
  gtk_main_quit();
}

}  // namespace kiv::shell::gtk
