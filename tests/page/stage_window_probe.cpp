// The connection stage in the real window, over scripted commands: a
// signed-in page connects, is connected, disconnects; screenshots of ready,
// connecting and connected in both themes. With --hidden: the flows that
// wait for frames and animations, in a hidden window.
//   stage_window_probe <screenshot folder> [--hidden]
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../shell/window_steps.h"
#include "records/state_snapshot.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/main_thread.h"

namespace kiv::shell {
namespace {

using namespace probe;

// Only "connected" carries a round trip time; for other states the field keeps its default. The
// node ids match the single entry of kNodes, whose display name the first step expects on the
// stage.
std::string state(const std::string& status) {
  StateSnapshot snapshot;
  if (status == "connected")
    snapshot.rtt_ms = 38;
  snapshot.activated = true;
  snapshot.account = "user#0001";
  snapshot.used_bytes = 3221225472;
  snapshot.quota_bytes = 107374182400;
  snapshot.mode = "rule";
  snapshot.status = status;
  snapshot.account_mode = true;
  snapshot.migration_claimed = true;
  snapshot.node_id = "tokyo";
  snapshot.selected_node_id = "tokyo";
  return snapshot.serialize();
}
constexpr const char* kNodes =
    R"([{"nodeId":"tokyo","displayName":"Tokyo, Japan","lineDescription":"IEPL premium // 10 Gbps",)"
    R"("usageMultiplierTenths":10,"default":true,"selectable":true,"available":true,)"
    R"("unavailableReason":null}])";

// The native side: get_state answers `status`; connect waits for the probe.
struct Native {
  // Guards status, connect and started, which the command handler and the step actions both use.
  // It is not recursive, so code that holds it must not call answer_connect.
  std::mutex mutex;
  std::string status = "stopped";
  // The page's connect call, kept unanswered until answer_connect. While it is held the page stays
  // in its connecting steps, which gives time for the screenshot.
  std::optional<PageCall> connect;
  bool started = false;
  std::string screenshots;
};

// The optional chaining here and below gives undefined while an element is absent, so a wait
// simply goes on instead of throwing.
const std::string kPhase = "document.getElementById('stage')?.dataset.phase";
const std::string kStep = "document.getElementById('connection')?.dataset.motion";
const std::string kTitle = "document.getElementById('phase-title')?.textContent";

// Saves a screenshot of the window (none for an empty theme), then runs `then`.
std::function<void(AppHandle)> shot(std::shared_ptr<Native> native, std::string name,
                                    std::function<void(AppHandle)> then = nullptr) {
  // With an empty theme "connecting-" + "" ends in a dash, which means no picture, and `then` runs
  // at once. "connecting-dark" goes to window-stage-connecting-dark.png, and `then` runs only
  // after the picture is saved, so what it changes cannot show up in it.
  return [native, name, then](AppHandle app) {
    if (name.ends_with("-")) {
      if (then)
        then(app);
      return;
    }
    save_screenshot(app, native->screenshots + "/window-stage-" + name + ".png", [app, then] {
      if (then)
        then(app);
    });
  };
}

// Answers the held connect with "connected", which get_state answers from then on.
void answer_connect(std::shared_ptr<Native> native) {
  std::lock_guard lock(native->mutex);
  // The status changes before the reply goes out, so a get_state sent in response to the reply
  // already sees "connected".
  native->status = "connected";
  // With no call held only the status changes. That makes the call at the end of every run
  // harmless when the connect has been answered already.
  if (native->connect)
    native->connect->responder.resolve(state("connected"));
  native->connect.reset();
}

void show_window(AppHandle app, bool shown) {
  GtkWidget* window = GTK_WIDGET(real_shell(app).gtk_window("main"));
  if (shown)
    gtk_widget_show(window);
  else
    gtk_widget_hide(window);
}

const std::string kSettle = wait_for(kStill);

// A connect from ready: the steps up to "node" while the native side holds
// the connect, then its answer, then the steps up to "connected".
void connect_steps(std::vector<Step>& steps, std::shared_ptr<Native> native,
                   const std::string& theme, std::function<void(AppHandle)> then) {
  const std::string in = theme.empty() ? "" : " (" + theme + ")";
  // The "node" step is as far as the page gets without an answer, so it can be waited for without
  // a race. The answer is sent from the action, after the screenshot if there is one.
  steps.push_back(
      {"Connect starts the steps" + in,
       "document.getElementById('connect').click();" + wait_for(kStep + " === 'node'") +
           wait_for(kTitle + " === 'Starting UDP on port :443'") + kSettle + "return " + kTitle +
           ";",
       equals("Starting UDP on port :443"),
       shot(native, "connecting-" + theme, [native](AppHandle) { answer_connect(native); })});
  // Waits for the focus as well as the title, because Disconnect taking the focus is part of the
  // flow's end. Only the start of the title is compared; what follows "Connected @ " is left open.
  steps.push_back({"its answer brings the steps to connected" + in,
                   wait_for(kStep + " === 'connected'") +
                       wait_for("document.activeElement.id === 'disconnect' && " + kTitle +
                                ".startsWith('Connected @ ')") +
                       kSettle + "return document.activeElement.id + '|' + " + kTitle + ";",
                   starts_with("disconnect|Connected @ "),
                   shot(native, "connected-" + theme, then)});
}

std::shared_ptr<std::vector<Step>> steps(std::shared_ptr<Native> native) {
  auto steps = std::make_shared<std::vector<Step>>();
  // Waits for the fonts too, so the first screenshot does not catch fallback text.
  steps->push_back({"the signed-in page shows the stage in ready",
                    wait_for("document.querySelector('#connect:not([disabled])')") +
                        "await document.fonts.ready;" + kSettle + "return " + kPhase +
                        " + '|' + document.getElementById('selected-name').textContent;",
                    equals("ready|Tokyo, Japan"), shot(native, "ready-dark")});
  connect_steps(*steps, native, "dark", nullptr);
  // The theme is switched before the click, so this step and the second connect are photographed
  // in light. The diagram's own step must return to ready along with the phase, and the focus to
  // Connect.
  steps->push_back({"Disconnect clears the diagram and lands in ready",
                    "document.documentElement.dataset.theme = 'light';"
                    "document.getElementById('disconnect').click();" +
                        wait_for(kPhase + " === 'ready' && " + kStep +
                                 " === 'ready' && document.activeElement.id === 'connect'") +
                        kSettle + "return " + kPhase + " + '|' + " + kStep +
                        " + '|' + document.activeElement.id;",
                    equals("ready|ready|connect"), shot(native, "ready-light")});
  connect_steps(*steps, native, "light", nullptr);

  return steps;
}

// A connected page whose window is hidden: the engine may stop its frames
// and animations there, and the flows that wait for them must still end.
std::shared_ptr<std::vector<Step>> hidden_steps(std::shared_ptr<Native> native) {
  auto steps = std::make_shared<std::vector<Step>>();
  steps->push_back(
      {"the page is ready",
       wait_for("document.querySelector('#connect:not([disabled])')") + "return 'ready';",
       equals("ready"), nullptr});
  // The empty theme skips both pictures. The window is hidden only once the connected state has
  // settled, so this first connect still runs in a visible window.
  connect_steps(*steps, native, "", [](AppHandle app) { show_window(app, false); });
  // Checks the engine's own visibility and the class the page sets from it, so the steps that
  // follow are known to run hidden.
  steps->push_back({"the hidden window reports itself hidden",
                    wait_for("document.visibilityState === 'hidden' &&"
                             " document.documentElement.classList.contains('is-hidden')") +
                        "return document.visibilityState + '|' + "
                        "document.documentElement.classList.contains('is-hidden');",
                    equals("hidden|true"), nullptr});
  // The time taken is put in the result for information, as in "ready after 120 ms"; the check
  // looks only at the word ready and sets no limit of its own.
  steps->push_back(
      {"a disconnect in the hidden window ends in ready",
       "const start = performance.now(); document.getElementById('disconnect').click();" +
           wait_for(kPhase + " === 'ready'") + "return " + kPhase +
           " + ' after ' + Math.round(performance.now() - start) + ' ms';",
       starts_with("ready"), nullptr});
  // The phase changes in the page before the command need have arrived, so the script also asks
  // get_state every 20 ms, for up to 30 seconds, until it says tunneling. The handler sets that
  // status and stores the call under one lock, so by then the call is there to be checked.
  steps->push_back(
      {"a connect in the hidden window reaches the native side",
       "document.getElementById('connect').click();" +
           wait_for("['connecting', 'tunneling'].includes(" + kPhase + ")") +
           // get_state says tunneling once the native side has the connect.
           "for (const end = performance.now() + 30000; performance.now() < end &&"
           "  (await window.__KIV_SHELL__.invoke('get_state', {})).status !== 'tunneling';)"
           "  await new Promise((r) => setTimeout(r, 20));"
           "return String(['connecting', 'tunneling'].includes(" +
           kPhase + "));",
       equals("true"), [native](AppHandle app) {
         std::lock_guard lock(native->mutex);
         check(native->connect.has_value(), "the hidden window's connect arrived");
         // The window is shown again while the connect is still held; its answer comes from the
         // end of the run in spec().
         show_window(app, true);
       }});
  return steps;
}

AppSpec spec(std::shared_ptr<Native> native, bool hidden) {
  AppSpec spec;
  spec.setup = [](AppHandle) -> Status { return {}; };
  spec.on_command = [native, hidden](AppHandle app, PageCall call) {
    // Held for the whole handler, so status and the held call change together. The steps are
    // posted and not run here, since their actions take the same mutex.
    std::lock_guard lock(native->mutex);
    if (call.command == "get_state") {
      if (!native->started) {
        native->started = true;
        gtk::later_on_main_thread([app, native, hidden] {
          run_steps(app, hidden ? hidden_steps(native) : steps(native), 0, [app, native] {
            // Answers a connect that is still held, as the hidden run leaves one, so no call is
            // dropped unanswered when the app exits.
            answer_connect(native);
            app.request_exit(0);
          });
        });
      }
      return call.responder.resolve(state(native->status));
    }
    if (call.command == "list_nodes")
      return call.responder.resolve(kNodes);
    if (call.command == "connect") {
      native->status = "tunneling";
      // The call is moved into the shared state and left unresolved, so nothing after this may use
      // it; hence the plain return.
      native->connect.emplace(std::move(call));
      return;
    }
    if (call.command == "disconnect") {
      native->status = "stopped";
      return call.responder.resolve(state("stopped"));
    }
    call.responder.reject("unexpected command " + call.command);
  };
  return spec;
}

}  // namespace
}  // namespace kiv::shell

int main(int argc, char** argv) {
  using namespace kiv::shell;
  // A third argument other than --hidden leaves this false, and the test below then prints the
  // usage and returns 2, the value after the comma.
  const bool hidden = argc == 3 && std::string(argv[2]) == "--hidden";
  if (argc != 2 && !hidden)
    return std::fprintf(stderr, "usage: stage_window_probe <screenshot folder> [--hidden]\n"), 2;
  auto native = std::make_shared<Native>();
  native->screenshots = argv[1];
  return probe::run_probe(argv[0], argv[1], spec(native, hidden));
}
