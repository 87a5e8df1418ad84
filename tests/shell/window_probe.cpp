// Starts the real window with a stub command set and checks, from inside,
// what only the real engine can show: the page's calls, answers and events,
// the policy, the window itself and the close and second-start paths.
//   window_probe --checks <screenshot.png>
//   window_probe --second-start
#include <cairo.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/bridge_protocol.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "window_steps.h"

namespace kiv::shell {
namespace {

using namespace probe;
using gtk::GtkShell;

// Builds the page's script steps, whose order matters because later ones read what earlier ones
// left behind. window.__got runs through them: it holds one event after the subscribing step, two
// after the unsubscribing step's "2" and three after the cap step's {"n":2}, which slice(2) then
// picks out. The fourth member is a hook that emits events; it has to run once its step's script
// has finished, or nothing would be subscribed yet.
std::shared_ptr<std::vector<Step>> page_steps() {
  auto steps = std::make_shared<std::vector<Step>>();
  steps->push_back(
      {"page origin is ours and secure",
       "return location.origin + ' ' + isSecureContext + ' ' + typeof window.__KIV_SHELL__;",
       equals("kiv://localhost true object"), nullptr});
  // Served with the wrong type, the stylesheet would be dropped.
  steps->push_back({"the stylesheet loads under the policy",
                    "return getComputedStyle(document.body).marginTop;", equals("0px"), nullptr});
  steps->push_back({"a rejection arrives as the bare string",
                    "return await window.__KIV_SHELL__.invoke('fail_me', {}).then("
                    "() => 'resolved', (e) => typeof e + ':' + e);",
                    equals("string:连接操作正在进行"), nullptr});
  steps->push_back({"an answer from a worker resolves with its JSON",
                    "const v = await window.__KIV_SHELL__.invoke('echo', {a: [1, '连']});"
                    "return JSON.stringify(v);",
                    equals(R"({"a":[1,"连"]})"), nullptr});
  steps->push_back({"raw bytes arrive marked as such, not as JSON",
                    "const v = await window.__KIV_SHELL__.invoke('echo', new Uint8Array([1, 2]));"
                    "return JSON.stringify(v);",
                    equals(R"({"raw":true})"), nullptr});
  // Hostile page script: each call is answered and the window lives on.
  steps->push_back({"a raw member that is not true is a malformed call",
                    "return await window.webkit.messageHandlers.kiv.postMessage("
                    "'{\"kind\":\"invoke\",\"cmd\":\"get_state\",\"raw\":1}');",
                    equals(R"({"error":"malformed page call","ok":false})"), nullptr});
  // The script posts the text straight to the message handler, without going through invoke. A
  // parser that recursed once per bracket could run out of stack, so the limit of 127 has to stop
  // it first, and the refusal is still an ordinary answer with ok false.
  steps->push_back({"arguments nested 100,000 levels deep are refused",
                    "const deep = '['.repeat(100000) + ']'.repeat(100000);"
                    "return await window.webkit.messageHandlers.kiv.postMessage("
                    "'{\"kind\":\"invoke\",\"cmd\":\"echo\",\"args\":' + deep + '}');",
                    equals(R"({"error":"page call nested deeper than 127 levels","ok":false})"),
                    nullptr});
  // throw_now leaves on_command before its call reaches a worker, so the stub neither resolves nor
  // rejects it; without an answer from elsewhere the page's promise would hang.
  steps->push_back({"a command handler that throws still answers the call",
                    "return await window.__KIV_SHELL__.invoke('throw_now', {}).then("
                    "() => 'resolved', (e) => typeof e + ':' + e);",
                    equals("string:command was dropped"), nullptr});
  steps->push_back(
      {"a listener subscribes",
       "window.__got = [];"
       "await window.__KIV_SHELL__.listen('probe-event', (p) => window.__got.push(p));"
       "return 'subscribed';",
       equals("subscribed"), [](AppHandle app) {
         // Only the subscribed event may reach the page.
         (void)app.emit("unheard-event", R"({"n":0})");
         // Emitted from another thread, as background threads do.
         std::thread([app] { (void)app.emit("probe-event", R"({"n":1,"t":"连\u2028"})"); }).join();
       }});
  steps->push_back({"the event reaches the listener",
                    std::string(kSleep) + wait_for("window.__got.length > 0") +
                        "await sleep(100); return JSON.stringify(window.__got);",
                    equals("[{\"n\":1,\"t\":\"连\u2028\"}]"), nullptr});
  steps->push_back({"a listener unsubscribes",
                    "window.__late = [];"
                    "const stop = await window.__KIV_SHELL__.listen('probe-late',"
                    "    (p) => window.__late.push(p));"
                    "await stop(); return 'unsubscribed';",
                    equals("unsubscribed"), [](AppHandle app) {
                      (void)app.emit("probe-late", "1");
                      // Events arrive in order: once this one is in, the one before
                      // has been delivered or dropped.
                      (void)app.emit("probe-event", "2");
                    }});
  steps->push_back({"an event after unsubscribing reaches nobody",
                    wait_for("window.__got.length > 1") +
                        "return JSON.stringify(window.__late) + ' after ' + window.__got.length;",
                    equals("[] after 2"), nullptr});
  // The page's own listeners and "probe-event" are held already, so fewer
  // than the cap are taken here. A freed place can be taken again, and the
  // listeners held before still hear their event.
  const std::string cap = std::to_string(kMaxPageSubscriptions);
  // How many places are free depends on the listeners already held, so 1 to cap - 1 reads as
  // "capped", and a count outside that range is printed as it is. The Set folds equal refusals
  // into one string; a second kind of reason would show after a "|". Stopping the listeners at the
  // end gives their places back for later steps.
  const std::string many_listeners = "const cap = " + cap + ";" + R"js(
    const shell = window.__KIV_SHELL__; const stops = []; const refusals = new Set();
    for (let i = 0; i < 1000; i++) {
      await shell.listen('probe-many', () => {}).then(
          (stop) => stops.push(stop), (e) => refusals.add(typeof e + ':' + e));
    }
    const taken = stops.length > 0 && stops.length < cap ? 'capped' : stops.length;
    await stops.pop()();
    const again = await shell.listen('probe-many', () => {}).then(
        (stop) => { stops.push(stop); return 'taken'; }, (e) => 'refused:' + e);
    for (const stop of stops) await stop();
    return taken + ' ' + again + ' ' + [...refusals].join('|');)js";
  steps->push_back({"listeners beyond the cap are refused with a reason", many_listeners,
                    equals("capped taken string:event.listen refused: a page may hold at most " +
                           cap + " listeners"),
                    [](AppHandle app) { (void)app.emit("probe-event", R"({"n":2})"); }});
  steps->push_back(
      {"a listener held before the cap was reached still hears its event",
       wait_for("window.__got.length > 2") + "return JSON.stringify(window.__got.slice(2));",
       equals(R"([{"n":2}])"), nullptr});
  // The violation event arrives after appendChild has returned, so the script waits for it.
  // violatedDirective may read script-src or script-src-elem, so only the start is compared, and
  // 'no' shows that the inline text did not run.
  steps->push_back({"an inline script is blocked by the policy",
                    std::string("window.__inline = 'no'; let seen = 'none';"
                                "document.addEventListener('securitypolicyviolation', (e) => {"
                                "  seen = e.violatedDirective; });"
                                "const s = document.createElement('script');"
                                "s.textContent = \"window.__inline = 'yes'\";"
                                "document.body.appendChild(s);") +
                        wait_for("seen !== 'none'") + "return window.__inline + ':' + seen;",
                    starts_with("no:script-src"), nullptr});
  steps->push_back({"a network request is refused by the policy",
                    "try { await fetch('http://127.0.0.1:9/'); return 'fetched'; }"
                    "catch (e) { return 'refused'; }",
                    equals("refused"), nullptr});
  steps->push_back({"an unlisted facility operation is refused",
                    "return await window.__KIV_SHELL__.call('window.set_title', {title: 'x'}).then("
                    "() => 'resolved', (e) => typeof e + ':' + e);",
                    equals("string:window.set_title not allowed"), nullptr});
  steps->push_back({"navigation away is refused",
                    std::string(kSleep) +
                        "location.href = 'http://127.0.0.1:9/away'; await sleep(300);"
                        "return location.href;",
                    starts_with("kiv://localhost/"), nullptr});
  return steps;
}

// Needs a realized window: gtk_widget_get_window is null before that, and the monitor is looked up
// from it.
void check_window(AppHandle app) {
  GtkWindow* window = real_shell(app).gtk_window("main");
  int width = 0, height = 0, min_width = 0, min_height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_widget_get_size_request(GTK_WIDGET(window), &min_width, &min_height);
  check(width == 920 && height == 720,
        "window size " + std::to_string(width) + "x" + std::to_string(height));
  check(min_width == 820 && min_height == 640,
        "minimum size " + std::to_string(min_width) + "x" + std::to_string(min_height));
  check(std::string(gtk_window_get_title(window)) == "Kiv's Hysteria2",
        std::string("title ") + gtk_window_get_title(window));
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  GdkRectangle area{};
  gdk_monitor_get_geometry(
      gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                        gtk_widget_get_window(GTK_WIDGET(window))),
      &area);
  // The whole monitor counts, not just the area left by panels. On a 1920x1080 monitor at 0,0 the
  // corner must be at (1920 - 920) / 2 = 500 and (1080 - 720) / 2 = 180; area.x and area.y shift
  // this for a monitor placed elsewhere.
  const int cx = area.x + (area.width - 920) / 2;
  const int cy = area.y + (area.height - 720) / 2;
  check(x == cx && y == cy, "centred at " + std::to_string(x) + "," + std::to_string(y));
  GdkPixbuf* icon = gtk_window_get_icon(window);
  check(icon && gdk_pixbuf_get_width(icon) == 32, "window icon 32x32");
  WebKitWebView* view = real_shell(app).web_view("main");
  check(webkit_web_view_get_zoom_level(view) == 1.0, "zoom level 1");
  // Whatever zooms the view (a shortcut, a pinch), the page keeps its size.
  webkit_web_view_set_zoom_level(view, 1.5);
  // Read back with no turn of the main loop in between, so the zoom must be put back within the
  // set call itself.
  check(webkit_web_view_get_zoom_level(view) == 1.0, "zoom is held at 1");
}

// The stub command set: enough to exercise the bridge.
struct Stub {
  std::atomic<int> get_state_calls = 0;
  // Filled in after stub_spec has run, which works because the command handler shares this object
  // and looks here when get_state first arrives. Empty means the call is only answered.
  std::function<void(AppHandle)> on_first_command;
};

// Handles a call in two stages: on_command may first start the checks or throw, then a worker
// settles the responder. Names without an answer of their own are rejected, so a call that reaches
// the worker is settled exactly once.
AppSpec stub_spec(std::shared_ptr<Stub> stub) {
  AppSpec spec;
  spec.setup = [](AppHandle) -> Status { return {}; };
  spec.on_command = [stub](AppHandle app, PageCall call) {
    if (call.command == "get_state" && stub->get_state_calls++ == 0 && stub->on_first_command) {
      // Queued for a later turn, so the handler goes on to pass get_state to a worker and does not
      // wait for the checks.
      gtk::later_on_main_thread([stub, app] { stub->on_first_command(app); });
    }
    if (call.command == "throw_now")
      throw std::runtime_error("the handler failed");
    auto shared = std::make_shared<PageCall>(std::move(call));
    app.spawn_blocking([shared] {
      if (shared->command == "get_state")
        return shared->responder.resolve(R"({"activated":false})");
      if (shared->command == "fail_me")
        return shared->responder.reject("连接操作正在进行");
      if (shared->command == "echo" && shared->raw_body)
        return shared->responder.resolve(R"({"raw":true})");
      if (shared->command == "echo")
        return shared->responder.resolve(shared->args_json);
      shared->responder.reject("unknown command " + shared->command);
    });
  };
  return spec;
}

// Close once refused, then allowed; the exit that follows is refused once
// (the window comes back) and then approved.
void close_paths(AppHandle app, AppSpec& spec, RunEventHandler& on_run) {
  auto closes = std::make_shared<int>(0);
  auto exits = std::make_shared<int>(0);
  spec.on_window_event = [closes](AppHandle, Window&, WindowEvent& event) {
    // The count before the increment is 0 for the first close request, which is refused, and 1 for
    // the next, which passes and leads to the exit. Other window events are not counted, because
    // close is tested first.
    if (auto* close = std::get_if<CloseRequested>(&event); close && (*closes)++ == 0) {
      close->prevent_close();
    }
  };
  on_run = [exits](AppHandle app, RunEvent& event) {
    auto* exit = std::get_if<ExitRequested>(&event);
    if (!exit)
      return;
    // The first request comes from the closed window and is held back. The second is the
    // request_exit(0) below; it finds the count at 1, passes, and ends the run with status 0.
    if ((*exits)++ == 0) {
      check(!exit->code.has_value(), "closing the last window raises an exit without a code");
      check(!gtk_widget_get_visible(GTK_WIDGET(real_shell(app).gtk_window("main"))),
            "a close that proceeds hides the window");
      exit->prevent_exit();
      (void)app.window("main")->show();
      gtk::later_on_main_thread([app] {
        check(gtk_widget_get_visible(GTK_WIDGET(real_shell(app).gtk_window("main"))),
              "a refused exit can show the window again");
        app.request_exit(0);
      });
    }
  };
  (void)app;
}

// Keeps the setuid, setgid and sticky bits along with the permissions, so an extra one fails a
// comparison with 0700 or 0600. When stat fails the result is 0, which matches neither.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The shell made the folders before the web view existed, so the engine's
// own files went into its folder, not into the data directory.
void check_private_folders(AppHandle app) {
  const auto data = *app.app_data_dir();
  const auto engine = std::filesystem::path(g_get_user_state_dir()) /
                      real_shell(app).context().product.identifier / "webview";
  check(mode_of(data) == 0700, "the data directory is owner-only");
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(data))
    entries.push_back(entry.path().filename().string());
  check(entries == std::vector<std::string>{"instance.lock"},
        "the web engine wrote nothing into the data directory, which holds the instance lock");
  check(mode_of(data / "instance.lock") == 0600, "the instance lock is owner-only");
  check(mode_of(engine) == 0700, "the web engine's storage folder is owner-only");
}

// Does everything in one run of the application: the page's first get_state starts the page steps,
// then the folders, the window, the screenshot and the closing follow, each once the one before is
// done. Closing comes last because it ends the application. Returns 1 if the context cannot be
// built or a check failed, otherwise 0.
int run_checks(const std::string& screenshot, std::vector<std::string> argv) {
  auto context = build_app_context(embedded_app());
  if (!context)
    return std::fprintf(stderr, "%s\n", context.error().c_str()), 1;
  auto stub = std::make_shared<Stub>();
  AppSpec spec = stub_spec(stub);
  RunEventHandler on_run;
  // An empty handle will do: no application exists yet, and the handlers use the handle that comes
  // with each event.
  close_paths(AppHandle(nullptr), spec, on_run);
  stub->on_first_command = [screenshot](AppHandle app) {
    check(true, "the page called get_state");
    run_steps(app, page_steps(), 0, [app, screenshot] {
      check_private_folders(app);
      check_window(app);
      save_screenshot(app, screenshot, [app] {
        GtkWindow* window = real_shell(app).gtk_window("main");
        gtk_window_close(window);  // refused by the handler
        // gtk_window_close only queues the close, so its outcome can be seen in a later turn of
        // the loop at the earliest. The second close is the one the handler from close_paths lets
        // through, into the refused and then approved exit.
        gtk::later_on_main_thread([app, window] {
          check(gtk_widget_get_visible(GTK_WIDGET(window)), "a refused close keeps the window");
          gtk_window_close(window);  // proceeds
        });
      });
    });
  };
  const int status = run_application(*context, std::move(spec), std::move(on_run), std::move(argv));
  check(status == 0, "exit status " + std::to_string(status));
  return failures == 0 ? 0 : 1;
}

// A process of the same user that connects to the instance socket and then
// sends one byte every 0.9 s. Notes when the running instance drops it.
class Trickler {
 public:
  explicit Trickler(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = socket.string();
    std::copy(path.begin(), path.end(), addr.sun_path);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected_)
      thread_ = std::thread([this] { trickle(); });
  }
  // Joins before closing, so the thread cannot send on a descriptor that is closed and perhaps
  // reused. The join may wait for the rest of the trickle, up to about 20 x 0.9 = 18 s.
  ~Trickler() {
    if (thread_.joinable())
      thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  // Dropped, or all of it sent.
  bool ended() const { return ended_; }
  // Once ended.
  std::optional<std::chrono::milliseconds> dropped_after() const { return dropped_after_; }

 private:
  // Stops at the first sign of a drop and notes the time since the start: a drop during the third
  // wait is noted as roughly 1.8 to 2.7 s. If all 20 bytes go out undisturbed, dropped_after_
  // stays empty.
  void trickle() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20 && !dropped_after_; ++i) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would by default end
      // the whole probe.
      const bool sent = ::send(fd_, "x", 1, MSG_NOSIGNAL) == 1;
      // Between bytes, watch for the other side closing.
      pollfd closing{.fd = fd_, .events = POLLIN, .revents = 0};
      char byte = 0;
      // When poll reports the socket, recv gives 0 if the peer closed and -1 on a reset. A byte
      // that really arrived gives 1 and the trickle goes on; a poll that times out returns 0 and
      // skips recv.
      if (!sent || (::poll(&closing, 1, 900) == 1 && ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0)) {
        dropped_after_ = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      }
    }
    // Set last: a thread that reads true from this atomic also sees the final dropped_after_,
    // which has no lock of its own.
    ended_ = true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> ended_ = false;
  std::optional<std::chrono::milliseconds> dropped_after_;
  std::thread thread_;
};

// The page's slowest answer over five calls spread across 1.5 s.
constexpr const char* kSlowestAnswer =
    "const sleep = (ms) => new Promise((r) => setTimeout(r, ms)); let slowest = 0;"
    "for (let i = 0; i < 5; i++) {"
    "  const t = performance.now(); await window.__KIV_SHELL__.invoke('echo', {});"
    "  slowest = Math.max(slowest, performance.now() - t); await sleep(300); }"
    "return String(Math.round(slowest));";

// Serves both processes of the test. In the running instance, the page's first get_state connects
// the trickler, starts the timing script, hides the window and launches the program again; two
// results then count down unchecked, and a timer waits for the trickler to end before asking for
// the exit. In the launched process, run_application has to hand the arguments over and return 0.
int run_second_start(std::vector<std::string> argv) {
  auto context = build_app_context(embedded_app());
  if (!context)
    return 1;
  auto stub = std::make_shared<Stub>();
  AppSpec spec = stub_spec(stub);
  auto handed_over = std::make_shared<bool>(false);
  spec.on_second_instance = [handed_over](AppHandle app, std::vector<std::string> args,
                                          std::string cwd) {
    *handed_over = true;
    check(args.size() == 2 && args[1] == "--handed-over", "second start's arguments arrive");
    check(!cwd.empty(), "second start's directory arrives: " + cwd);
    (void)app.window("main")->show();
    (void)app.window("main")->set_focus();
  };
  std::unique_ptr<Trickler> trickler;
  // The real second start and the page's answers, both while the trickler
  // holds a connection; the probe ends once both are checked.
  auto unchecked = std::make_shared<int>(2);
  // Called once after the page timing and once after the second start, in either order; the call
  // that brings the count to 0 starts the timer. Capturing trickler by reference works because
  // run_application returns before this function's locals go away.
  auto checked = [unchecked, &trickler](AppHandle app) {
    if (--*unchecked > 0)
      return;
    // The main loop must run on while the trickle ends.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          // A plain C callback cannot capture, so the handle and the trickler come through the
          // pointer. The pair is freed only on the path that also removes the source; until then
          // the timer asks again every 50 ms.
          auto* waiting = static_cast<std::pair<AppHandle, Trickler*>*>(data);
          if (!waiting->second->ended())
            return G_SOURCE_CONTINUE;
          const auto dropped = waiting->second->dropped_after();
          check(dropped && *dropped < std::chrono::seconds(5),
                "the running instance drops a trickling hand-over after " +
                    (dropped ? std::to_string(dropped->count()) + " ms" : std::string("never")));
          waiting->first.request_exit(0);
          delete waiting;
          return G_SOURCE_REMOVE;
        },
        new std::pair<AppHandle, Trickler*>(app, trickler.get()));
  };
  stub->on_first_command = [handed_over, &trickler, checked](AppHandle app) {
    trickler =
        std::make_unique<Trickler>(std::filesystem::path(g_get_user_runtime_dir()) /
                                   real_shell(app).context().product.identifier / "instance.sock");
    check(trickler->connected(), "a trickler connects to the instance socket");
    in_page(app, kSlowestAnswer, [app, checked](std::string slowest) {
      // atoi gives 0 for an empty answer, which would pass as very fast, so emptiness is tested as
      // well.
      check(std::atoi(slowest.c_str()) < 3000 && !slowest.empty(),
            "page calls are answered while a hand-over trickles in: slowest " + slowest + " ms");
      checked(app);
    });
    GtkWindow* window = real_shell(app).gtk_window("main");
    // Hidden first, so that the later check for a visible window depends on the hand-over having
    // shown it.
    gtk_widget_hide(GTK_WIDGET(window));
    GError* error = nullptr;
    GPid pid = 0;
    // /proc/self/exe starts this same program; main does not know --handed-over as a mode and
    // passes the arguments on to run_second_start.
    char* child_argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--handed-over"),
                          nullptr};
    // The second start gets no display and a home of its own: it must end
    // before opening a window, and leave that home untouched.
    auto home = std::make_shared<std::string>();
    if (char* made = g_dir_make_tmp("kiv-second-start-XXXXXX", nullptr)) {
      *home = made;
      g_free(made);
    }
    char** env = g_get_environ();
    // The g_environ calls may return a new array in place of the old one, so env is reassigned
    // each time and g_strfreev releases the last.
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    // Set explicitly because GLib falls back to the cache folder when this variable is missing,
    // and XDG_CACHE_HOME changes below: the child would then look for the socket elsewhere.
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", g_get_user_runtime_dir(), TRUE);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      env = g_environ_setenv(env, name, (*home + "/" + name).c_str(), TRUE);
    }
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for g_child_watch_add to collect; without it the
    // exit status would be lost.
    const bool spawned =
        !home->empty() && g_spawn_async(nullptr, child_argv, env, G_SPAWN_DO_NOT_REAP_CHILD,
                                        nullptr, nullptr, &pid, &error);
    g_strfreev(env);
    if (!spawned) {
      check(false, std::string("second start launched: ") + (error ? error->message : "no home"));
      // Without a child there is no watch callback and unchecked would never reach 0, so the run
      // is ended here.
      return app.request_exit(1);
    }
    struct Wait {
      AppHandle app;
      std::shared_ptr<bool> handed_over;
      std::shared_ptr<std::string> home;
      std::function<void(AppHandle)> checked;
    };
    g_child_watch_add(
        pid,
        [](GPid pid, gint status, gpointer data) {
          std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
          g_spawn_close_pid(pid);
          check(g_spawn_check_wait_status(status, nullptr), "second start exits with status 0");
          std::error_code ec;
          check(std::filesystem::is_empty(*wait->home, ec) && !ec,
                "second start touched no file of its home");
          std::filesystem::remove_all(*wait->home, ec);
          // The handover is acknowledged once this instance has taken it,
          // before the second start ends; the window's being shown and
          // focused still comes from the X server.
          AppHandle app = wait->app;
          auto handed_over = wait->handed_over;
          auto checked = wait->checked;
          GtkWindow* window = real_shell(app).gtk_window("main");
          const auto shown = [=] {
            return *handed_over && gtk_widget_get_visible(GTK_WIDGET(window)) &&
                   gtk_window_is_active(window);
          };
          // Both lambdas capture by value, because the condition may be met only after this
          // callback has returned and freed wait.
          when(shown, [=] {
            check(*handed_over, "the running instance was told");
            check(gtk_widget_get_visible(GTK_WIDGET(window)), "window shown again");
            check(gtk_window_is_active(window), "window focused");
            checked(app);
          });
        },
        new Wait{app, handed_over, home, checked});
  };
  const int status = run_application(*context, std::move(spec), nullptr, std::move(argv));
  check(status == 0, "exit status " + std::to_string(status));
  return failures == 0 ? 0 : 1;
}

// Counts its starts in the page's local storage and prints the count.
int run_storage_count(std::vector<std::string> argv) {
  auto context = build_app_context(embedded_app());
  if (!context)
    return 1;
  auto stub = std::make_shared<Stub>();
  AppSpec spec = stub_spec(stub);
  // A first start finds no item and prints 1; the next prints 2 if the storage was kept, and 1
  // again if it was lost.
  stub->on_first_command = [](AppHandle app) {
    in_page(app,
            "const n = Number(localStorage.getItem('kiv-probe-starts') || 0) + 1;"
            "localStorage.setItem('kiv-probe-starts', String(n)); return String(n);",
            [app](std::string count) {
              std::printf("starts %s\n", count.c_str());
              std::fflush(stdout);
              app.request_exit(0);
            });
  };
  return run_application(*context, std::move(spec), nullptr, std::move(argv));
}

}  // namespace
}  // namespace kiv::shell

// Picks the mode from the arguments. The known modes pass on only the program name, so their flags
// do not reach the application; the fallback passes the full list, which the running instance then
// checks.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc == 3 && args[1] == "--checks")
    return kiv::shell::run_checks(args[2], {args[0]});
  if (argc == 2 && args[1] == "--storage")
    return kiv::shell::run_storage_count({args[0]});
  if (argc == 2 && args[1] == "--second-start")
    return kiv::shell::run_second_start({args[0]});
  // Any other start is a second start of a running probe.
  return kiv::shell::run_second_start(args);
}
