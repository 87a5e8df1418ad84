#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <utility>

#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/downloads.h"
#include "shell/gtk/callback_guard.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_origin.h"
#include "shell/gtk/x11_time.h"
#include "shell/open_in_browser.h"

namespace kiv::shell::gtk {
namespace {

constexpr std::string_view kScheme = kPageScheme;
constexpr std::string_view kOrigin = kPageOrigin;

bool is_local_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin))
    return false;
  const auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

bool is_https_uri(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed)
    return false;
  const bool ok = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0 && g_uri_get_host(parsed) &&
                  *g_uri_get_host(parsed);
  g_uri_unref(parsed);
  return ok;
}

ViewWindow& window_of(gpointer data) {
  return *static_cast<ViewWindow*>(data);
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_page_request_unguarded(WebKitURISchemeRequest* request, const AppContext& context) {
  auto served =
      serve_asset(context.assets, context.policy, webkit_uri_scheme_request_get_path(request));
  if (!served)
    return finish_with_error(request, G_IO_ERROR_NOT_FOUND, served.error().c_str());
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // set_http_headers replaces every header, so the type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  // A throw can only come before the request is finished.
  try {
    serve_page_request_unguarded(request, static_cast<GtkShell*>(data)->context());
  } catch (...) {
    finish_with_error(request, G_IO_ERROR_FAILED, kShellFaultText);
  }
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
  if (is_local_uri(target) || target == "about:blank" || target == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else if (is_own_blob_url(target, kOrigin)) {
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
      main_thread_(std::this_thread::get_id()) {}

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
    auto self = weak.lock();
    if (!self || self->exiting_)
      return;
    RunEvent event = ExitRequested{.code = code};
    self->raise_run_event(event);
    if (!std::get<ExitRequested>(event).prevented)
      self->exit_now(code.value_or(0));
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
      std::move(guard), [this](Handover handover) { on_second_start(std::move(handover)); });
}

void GtkShell::watch_exit_signals() {
  for (int signal : {SIGINT, SIGTERM}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          // The same approval rules as any other exit: the core is stopped first.
          end_program_on_exception("the exit signal handler", [data] {
            static_cast<GtkShell*>(data)->request_exit(std::nullopt);
          });
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

void GtkShell::on_second_start(Handover handover) {
  if (spec_.on_second_instance)
    spec_.on_second_instance(handle(), std::move(handover.argv), std::move(handover.cwd));
}

Status GtkShell::create_windows() {
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", paths_.webview_data.c_str(), "base-cache-directory",
      paths_.webview_cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_page_request, this,
                                         nullptr);
  // Secure and CORS-enabled; a "local" scheme would refuse the module script.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  watch_downloads(web_context_);

  for (const auto& config : context_.windows) {
    auto w = std::make_shared<ViewWindow>(*this, config.label);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge(bridge_script());
    const char* allow[] = {"kiv://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(kBridgeHandlerName);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, KIV_DEVELOPER_TOOLS != 0);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     w.get());
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w.get());
    g_signal_connect(w->view, "notify::zoom-level", G_CALLBACK(keep_zoom), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
      gtk_widget_set_size_request(w->window, config.min_width, config.min_height);
    }
    if (config.center)
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    const auto& icon = context_.window_icon;
    if (icon.width > 0 &&
        icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
      // The pixels are a constant table, so the pixbuf may point into it.
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                   icon.height, icon.width * 4, nullptr, nullptr);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w.get());
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(on_active_changed), w.get());
    windows_.emplace(config.label, w);

    gtk_widget_show_all(w->window);
    gtk_window_present(window);
    webkit_web_view_load_uri(w->view, (std::string(kOrigin) + "/" + config.url).c_str());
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
  JSCValue* value = jsc_value_new_string(reply_context_, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void GtkShell::on_load_committed(ViewWindow& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  w.local_page = uri && is_local_uri(uri);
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
  if (context == reply_context_)
    return;
  g_object_ref(context);
  if (reply_context_)
    g_object_unref(reply_context_);
  reply_context_ = context;
}

void GtkShell::serve_page_message(ViewWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!ready_) {
    // Nothing is served before the setup step has returned.
    before_ready_.push_back([this, &w, value, reply] {
      on_page_message(w, value, reply);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
    });
    webkit_script_message_reply_ref(reply);
    g_object_ref(value);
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
                          .local = w.local_page && uri && is_local_uri(uri)};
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
  webkit_script_message_reply_ref(reply);  // until the responder answers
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
  exiting_ = true;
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
