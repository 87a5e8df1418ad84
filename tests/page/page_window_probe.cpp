// The page in the real window, over a scripted command set: boot, then
// sign-in once the first snapshot arrives; the font; a native rejection in
// "Sign in failed"; the strict exit warning asking "Leave Strict mode?";
// then signed in, the node picker loading, failing and listing, and the
// session chart drawing while connected.
//   page_window_probe <screenshot folder>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../shell/window_steps.h"
#include "records/state_snapshot.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/main_thread.h"

namespace kiv::shell {
namespace {

using namespace probe;

// Base of the three snapshots: signed_in() adds the account and the node to it, and connected()
// adds the traffic figures to that.
StateSnapshot signed_out() {
  StateSnapshot state;
  state.mode = "rule";
  state.status = "stopped";
  state.node_id = "当前节点";
  return state;
}
StateSnapshot signed_in() {
  StateSnapshot state = signed_out();
  state.activated = true;
  state.account_mode = true;
  state.migration_claimed = true;
  state.selected_node_id = "Tokyo";
  return state;
}
StateSnapshot connected() {
  StateSnapshot state = signed_in();
  // The last step expects this number in the page's title, "Connected @ 42 ms".
  state.rtt_ms = 42;
  state.status = "connected";
  state.download_bps = 1800000;
  state.upload_bps = 260000;
  return state;
}
const std::string kSignedOut = signed_out().serialize();
// The order is deliberately not alphabetical, so a page that sorted the nodes would fail the
// listing step. Nagoya is unavailable and must be listed all the same.
constexpr const char* kNodes =
    R"([{"nodeId":"Tokyo","displayName":"Tokyo, Japan","lineDescription":"IPLC // premium",)"
    R"("usageMultiplierTenths":10,"default":true,"selectable":true,"available":true,"unavailableReason":null},)"
    R"({"nodeId":"my-prem","displayName":"Hong Kong, China","lineDescription":"CN2 GIA",)"
    R"("usageMultiplierTenths":30,"default":false,"selectable":true,"available":true,"unavailableReason":null},)"
    R"({"nodeId":"Osaka","displayName":"Osaka, Kansai, Japan","lineDescription":"BGP",)"
    R"("usageMultiplierTenths":15,"default":false,"selectable":true,"available":true,"unavailableReason":null},)"
    R"({"nodeId":"Nagoya","displayName":"Nagoya, Japan","lineDescription":"BGP",)"
    R"("usageMultiplierTenths":10,"default":false,"selectable":true,"available":false,)"
    R"("unavailableReason":"maintenance"}])";
constexpr const char* kNodesFailed = "节点列表请求失败：连接超时";
// Holds a tag, an entity and quotes. If the page inserted it as HTML, the tag would vanish from
// the text and the entity would turn into a bare ampersand; shown as plain text it stays byte for
// byte.
constexpr const char* kRejection = "登录失败：账号或密码错误 <b>&amp;</b> \"引号\"";

// Until the probe has seen the boot screen, the first get_state waits.
struct Held {
  // Guards the parked calls, the flags and the state, which both the command handler and the
  // steps' actions touch.
  std::mutex mutex;
  // Keeps the whole call, since its responder is needed to answer later. It is not emptied after
  // the answer, and so also marks that the steps have been started.
  std::optional<PageCall> first_state;
  bool released = false;
  std::string screenshots;
  // What get_state answers once the first call is parked. Actions replace it to move the page on,
  // which takes effect when the page next asks.
  std::string state = kSignedOut;
  // The first node list request waits, so the loading state can be seen.
  std::optional<PageCall> first_nodes;
  // Set just before the parked list request is rejected; from then on list requests are answered
  // with the nodes at once.
  bool nodes_answered = false;
  int beat = 0;
};

// Builds the script of the run. A step has a name, a piece of page script, a check on the text it
// returns and an optional action. The actions matter for the order: they answer a parked call,
// emit an event or change the state that the next step waits for, so steps cannot be moved on
// their own.
std::shared_ptr<std::vector<Step>> steps(std::shared_ptr<Held> held) {
  auto steps = std::make_shared<std::vector<Step>>();
  steps->push_back({"the boot screen shows while the first snapshot is awaited",
                    wait_for("document.querySelector('.boot')") +
                        "return document.querySelector('.boot p').textContent;",
                    equals("Starting KIV'S HY2"), [held](AppHandle) {
                      std::lock_guard lock(held->mutex);
                      // Set under the same lock as the answer, so a later get_state is not parked.
                      held->released = true;
                      if (held->first_state)
                        held->first_state->responder.resolve(kSignedOut);
                    }});
  steps->push_back({"then the sign-in screen",
                    wait_for("document.getElementById('auth-form')") +
                        "return document.getElementById('auth-title').textContent;",
                    equals("Welcome back"), nullptr});
  // Waits for document.fonts.ready first, because a check made while the font is still loading
  // would answer false.
  steps->push_back({"the Geist font is loaded",
                    "await document.fonts.ready; return String(document.fonts.check('500 12px "
                    "Geist'));",
                    equals("true"), [held](AppHandle app) {
                      save_screenshot(app, held->screenshots + "/window-sign-in.png", [] {});
                    }});
  // Fills in the form and submits it as a user would. The handler rejects login_account with
  // kRejection, and the dialog's textContent is compared with it, so any markup taken as HTML
  // would show as a difference.
  steps->push_back({"a native rejection shows byte for byte in Sign in failed",
                    "document.getElementById('identity').value = 'name#0001';"
                    "document.getElementById('password').value = 'pw';"
                    "document.querySelector('#auth-form button[type=submit]').click();" +
                        wait_for("document.querySelector('.modal')") +
                        // Past the dialog's entry, so the screenshot shows it.
                        wait_for(kStill) +
                        "return document.getElementById('modal-title').textContent + '|' +"
                        "  document.getElementById('modal-body').textContent;",
                    equals(std::string("Sign in failed|") + kRejection), [held](AppHandle app) {
                      save_screenshot(app, held->screenshots + "/window-sign-in-failed.png", [] {});
                    }});
  // The action emits the strict exit warning after the first dialog is gone; otherwise the next
  // step could find the title of the wrong one.
  steps->push_back({"Escape closes it",
                    "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
                        wait_for("!document.querySelector('.modal')") +
                        "return String(document.querySelectorAll('.modal').length);",
                    equals("0"),
                    [](AppHandle app) { (void)app.emit("strict-exit-warning", "null"); }});
  // Waits for the focus as well as the title: it must rest on the secondary button, so that
  // pressing Enter at once does not quit the client. The action then switches the state to signed
  // in, ready for the next step.
  steps->push_back({"the strict exit warning asks to leave Strict mode",
                    wait_for("document.getElementById('modal-title')") +
                        wait_for("document.activeElement.id === 'modal-secondary'") +
                        "return document.getElementById('modal-title').textContent + '|' +"
                        "  document.getElementById('modal-primary').textContent + '|' +"
                        "  document.activeElement.id;",
                    equals("Leave Strict mode?|Quit client|modal-secondary"), [held](AppHandle) {
                      std::lock_guard lock(held->mutex);
                      held->state = signed_in().serialize();
                    }});
  // Escape closes the warning. No sign-in ever succeeds in this run; the page gets here because
  // get_state now answers the signed-in snapshot.
  steps->push_back({"signed in, the client shell shows",
                    "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
                        wait_for("document.getElementById('select-node')") +
                        "return String(document.querySelectorAll('.client-shell').length);",
                    equals("1"), nullptr});
  // The handler parks the first list request, which holds the loading state still for as long as
  // the check and the screenshot need. The refresh button must be disabled meanwhile, hence
  // "3|true".
  steps->push_back({"the picker shows three placeholders while the list loads",
                    "document.getElementById('select-node').click();" +
                        wait_for("document.querySelectorAll('#node-picker .skeleton').length") +
                        wait_for(kStill) +
                        "return document.querySelectorAll('#node-picker .skeleton').length + '|' +"
                        "  document.getElementById('refresh-nodes').disabled;",
                    equals("3|true"), [held](AppHandle app) {
                      // The rejection waits for the screenshot's callback. Answering sooner could
                      // replace the placeholders before the picture is taken.
                      save_screenshot(app, held->screenshots + "/window-picker-loading.png",
                                      [held] {
                                        std::lock_guard lock(held->mutex);
                                        // Has to be set by the time the request is rejected, so
                                        // that the retry which follows is answered and not parked
                                        // in turn.
                                        held->nodes_answered = true;
                                        if (held->first_nodes)
                                          held->first_nodes->responder.reject(kNodesFailed);
                                      });
                    }});
  steps->push_back({"a failed load shows the native text and Try again",
                    wait_for("document.getElementById('retry-nodes')") + wait_for(kStill) +
                        "return document.querySelector('.node-empty h2').textContent + '|' +"
                        "  document.querySelector('.node-empty p').textContent;",
                    equals(std::string("Nodes could not be loaded|") + kNodesFailed),
                    [held](AppHandle app) {
                      // Try again only once the error is on the screenshot.
                      save_screenshot(app, held->screenshots + "/window-picker-error.png", [app] {
                        // Clicks from the host side after the screenshot. The result is of no
                        // interest, so the script returns an empty string and the callback drops
                        // it.
                        in_page(app, "document.getElementById('retry-nodes').click(); return '';",
                                [](std::string) {});
                      });
                    }});
  // Joins the cards' ids in document order, so one comparison covers the number of nodes, their
  // ids and their order.
  steps->push_back({"Try again lists the nodes in their order",
                    wait_for("document.querySelectorAll('#node-picker [data-node]').length === 4") +
                        wait_for(kStill) +
                        "return Array.from(document.querySelectorAll('#node-picker [data-node]'),"
                        "  (card) => card.dataset.node).join(',');",
                    equals("Tokyo,my-prem,Osaka,Nagoya"), [held](AppHandle app) {
                      save_screenshot(app, held->screenshots + "/window-picker-list.png", [held] {
                        std::lock_guard lock(held->mutex);
                        // Changed after the screenshot, so the picture still shows the list over a
                        // session that is not connected.
                        held->state = connected().serialize();
                      });
                    }});
  // Splitting the path at "L" into more than three parts means at least three line segments, so
  // the chart has real data and not just a starting point. The view box must match the element's
  // width in pixels, with a height of 148; a fixed width would stretch the drawing.
  steps->push_back(
      {"connected, the chart draws at the panel's width",
       "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));" +
           // The diagram steps through the whole connect first.
           wait_for("document.getElementById('connection-chart').dataset.open === 'true'") +
           wait_for("(document.getElementById('chart-primary').getAttribute('d') || '')"
                    ".split('L').length > 3") +
           wait_for(kStill) +
           "const w = document.getElementById('connection-chart').clientWidth;"
           "return String(document.getElementById('chart-plot').getAttribute('viewBox') ==="
           "  `0 0 ${w} 148`) + '|' + document.getElementById('phase-title').textContent;",
       equals("true|Connected @ 42 ms"), nullptr});
  return steps;
}

// Stands in for the native commands: get_state and list_nodes answer from Held, and login_account
// is always rejected. The handler and its callbacks share ownership of held, because they run long
// after this function has returned.
AppSpec spec(std::shared_ptr<Held> held) {
  AppSpec spec;
  spec.setup = [](AppHandle) -> Status { return {}; };
  spec.on_command = [held](AppHandle app, PageCall call) {
    if (call.command == "get_state") {
      std::lock_guard lock(held->mutex);
      // True for the first get_state alone. That call is parked and starts the steps; a further
      // one before the release is answered from the state and does not start them again.
      if (!held->released && !held->first_state) {
        held->first_state.emplace(std::move(call));
        // Handed to the main thread instead of run here, where the lock is held: the steps'
        // actions lock the same mutex, and a std::mutex must not be locked twice by one thread.
        gtk::later_on_main_thread([app, held] {
          run_steps(app, steps(held), 0, [app, held] {
            // The chart as the last step left it, written before the exit.
            save_screenshot(app, held->screenshots + "/window-chart.png",
                            [app] { app.request_exit(0); });
          });
        });
        // The call was moved into held, so it must not be answered below.
        return;
      }
      return call.responder.resolve(held->state);
    }
    if (call.command == "list_nodes") {
      std::lock_guard lock(held->mutex);
      // Parks one request at most. Once the flag is set, or while one is already waiting, the list
      // is answered directly.
      if (!held->nodes_answered && !held->first_nodes) {
        held->first_nodes.emplace(std::move(call));
        return;
      }
      return call.responder.resolve(kNodes);
    }
    if (call.command == "login_account")
      return call.responder.reject(kRejection);
    // Answers with the command's name, so a page that calls something new gets a visible failure
    // and not a promise that stays pending.
    call.responder.reject("unexpected command " + call.command);
  };
  return spec;
}

}  // namespace
}  // namespace kiv::shell

int main(int argc, char** argv) {
  using namespace kiv::shell;
  // Without the folder there is nowhere to put the screenshots, so this ends with status 2 before
  // a window is opened.
  if (argc != 2)
    return std::fprintf(stderr, "usage: page_window_probe <screenshot folder>\n"), 2;
  auto held = std::make_shared<Held>();
  // Set before spec() hands held to the handler, since the first screenshot path is built from it.
  held->screenshots = argv[1];
  return probe::run_probe(argv[0], argv[1], spec(held));
}
