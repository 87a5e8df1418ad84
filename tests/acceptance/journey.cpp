#include "acceptance/journey.h"

#include <X11/keysym.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "acceptance/page_driver.h"
#include "platform/linux/icmp_socket.h"
#include "service/service_texts.h"

namespace kiv::acceptance {
namespace {

class Journey {
 public:
  Journey(PageDriver& driver, std::string which) : driver_(driver), which_(std::move(which)) {}

  // Returns only when `ok` is true, so code after a call may rely on what was checked, such as a
  // list not being empty.
  void expect(bool ok, const std::string& what) {
    std::printf("%s %s: %s (%.1f s)\n", ok ? "ok  " : "FAIL", which_.c_str(), what.c_str(),
                seconds());
    std::fflush(stdout);
    if (ok)
      return;
    // The driver is called directly, not through shot(): shot() passes its result back to
    // expect(), and a failing screenshot would then recurse without end.
    driver_.screenshot(which_ + "-failed");
    std::printf("  the page shows: %s\n", driver_.text("body").c_str());
    // _Exit below runs no destructors or exit handlers and need not flush stdio, so the report has
    // to be written out first.
    std::fflush(stdout);
    std::_Exit(1);
  }
  // A step this machine cannot take: said, not failed.
  void missing(const std::string& what) {
    std::printf("skip %s: %s (%.1f s)\n", which_.c_str(), what.c_str(), seconds());
    std::fflush(stdout);
  }
  // A passing moment is taken as it is; anything else once it has come to
  // rest, as a person would look at it.
  enum class Moment { passing, settled };
  // The counter goes up with each shot, so the files sort in the order they were taken: the fifth
  // shot of "first" is "first-05-picker-loading". A screenshot that cannot be saved fails the
  // journey.
  void shot(const std::string& name, Moment moment = Moment::settled) {
    // The result is ignored on purpose of the limit: a page still moving after 2 s is pictured as
    // it is.
    if (moment == Moment::settled)
      driver_.still(2s);
    char number[8];
    std::snprintf(number, sizeof number, "%02d", ++shots_);
    expect(driver_.screenshot(which_ + "-" + number + "-" + name), "screenshot " + name);
  }
  void finished() {
    std::printf("journey %s finished\n", which_.c_str());
    std::fflush(stdout);
  }

 private:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  PageDriver& driver_;
  std::string which_;
  int shots_ = 0;
  // The printed times count from the construction of the Journey, on a clock that changes to the
  // system time do not move.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A JSON string is also a JavaScript string literal, so quotes and backslashes in `text` are
// escaped and cannot end the literal early. dump() throws on text that is not valid UTF-8.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

// These constants are expressions, not statements: wait_for wraps them in Boolean(), where a found
// element counts as true and null as false.
constexpr const char* kSignInShown = "document.getElementById('auth-form')";
constexpr const char* kClientShown = "document.querySelector('.client-shell')";
constexpr const char* kPhase =
    "(document.querySelector('[data-phase]') || {dataset: {}}).dataset.phase";
constexpr const char* kConnectingPhases =
    "['connecting', 'authenticating', 'tunneling', 'routing']";

std::string phase_is(const std::string& phase) {
  return std::string(kPhase) + " === " + quoted(phase);
}
// Gives undefined when nothing matches, so comparing it for equality with a title is false and the
// poll goes on. The text is not trimmed, unlike that of PageDriver::text.
std::string text_of(const std::string& selector) {
  return "(document.querySelector(" + quoted(selector) + ") || {}).textContent";
}
std::string dialog_titled(const std::string& title) {
  return text_of("#modal-title") + " === " + quoted(title);
}

class Steps {
 public:
  Steps(PageDriver& page, Journey& journey, StandIns& stand_ins, std::filesystem::path data_dir)
      : page_(page), journey_(journey), stand_ins_(stand_ins), data_dir_(std::move(data_dir)) {}

  // Passes only when a click event reached the selected element or something inside it. The driver
  // waits for the element to be usable and still, and repeats a lost click once.
  void click(const std::string& selector, const std::string& what) {
    journey_.expect(page_.click(selector), what);
  }
  void see(const std::string& condition, const std::string& what,
           std::chrono::milliseconds limit = 30s) {
    journey_.expect(page_.wait_for(condition, limit), what);
  }

  enum class FirstTry { right_password, wrong_password };
  void sign_in(FirstTry first_try = FirstTry::right_password) {
    see(kSignInShown, "the sign-in screen shows", 30s);
    journey_.expect(page_.text("#auth-title") == "Welcome back", "it greets with Welcome back");
    journey_.shot("sign-in");
    if (first_try == FirstTry::wrong_password)
      wrong_password_refused();
    // Counted after the refused attempt, so the check below works for both ways in: from 0 to 1
    // without it, from 1 to 2 with it.
    const auto earlier = stand_ins_.sign_ins().size();
    fill_sign_in(kDemoIdentity, kDemoPassword);
    journey_.shot("sign-in-filled");
    page_.press(XK_Return);
    see(kClientShown, "Return signs in and the client shell shows");

    const auto sign_ins = stand_ins_.sign_ins();
    journey_.expect(sign_ins.size() == earlier + 1, "the service saw one more sign-in");
    // With exceptions off, a body that is not JSON becomes a discarded value; is_object() is then
    // false and the journey fails with its usual report. That test has to come first, as value()
    // throws on anything but an object.
    const auto body = nlohmann::json::parse(sign_ins.back().body, nullptr, false);
    journey_.expect(body.is_object() && body.value("identity", "") == kDemoIdentity &&
                        body.value("device_auth", "").size() == 43,
                    "with the account typed and a new device credential");
    journey_.shot("signed-in");
  }

  // Opens the picker through the stage's node button; loading (the reads
  // held since the sign-in), the list, a failed load and its retry; Tokyo
  // chosen.
  void node_list() {
    click("#select-node", "the node button opens the picker");
    see("document.querySelector('#node-picker .skeleton')", "the picker shows it is loading");
    journey_.shot("picker-loading", Journey::Moment::passing);
    // Released only after the picture is taken, so the loading state cannot end before it is
    // recorded.
    stand_ins_.release_directory_reads();
    see("document.querySelectorAll('#node-picker .node-card').length === 2",
        "then the two nodes of the account");
    journey_.expect(page_.text("[data-node='tokyo'] .node-city") == "Tokyo" &&
                        page_.text("[data-node='hong-kong'] .node-city") == "Hong Kong",
                    "named Tokyo and Hong Kong");
    journey_.expect(page_.text("[data-node='hong-kong'] .node-stats em") == "1.5×",
                    "Hong Kong with its usage multiplier");
    journey_.shot("picker-list");

    // Set before the click, so that the read Refresh starts meets the failure; Try again below
    // then expects a good answer.
    stand_ins_.fail_directory_reads(1);
    click("#refresh-nodes", "Refresh reloads the list");
    see("document.querySelector('#node-picker .node-empty #retry-nodes')",
        "a failed load shows the error with Try again");
    journey_.expect(page_.text("#node-picker .node-empty h2") == "Nodes could not be loaded",
                    "headed Nodes could not be loaded");
    journey_.shot("picker-error");
    click("#retry-nodes", "Try again reloads it");
    see("document.querySelectorAll('#node-picker .node-card').length === 2",
        "and the list is back");

    click("[data-node='tokyo']", "choosing Tokyo");
    see(phase_is("ready"), "closes the picker, ready to connect");
    journey_.expect(page_.text("#selected-name").starts_with("Tokyo"), "on Tokyo");
    journey_.shot("ready");
  }

  void connect() {
    journey_.expect(page_.text("#route-mode") == "Rule mode", "in rule mode");
    click("#connect", "Connect takes a click");
    // Any of the four phases will do: the page is looked at about every 100 ms, and a phase
    // shorter than that can pass between two looks.
    see(std::string(kConnectingPhases) + ".includes(" + kPhase + ")", "the stage is connecting");
    journey_.shot("connecting", Journey::Moment::passing);
    see(phase_is("connected"), "and reaches connected", 30s);
    see(text_of("#phase-title") + ".startsWith('Connected @')", "titled with the round-trip time");
    journey_.shot("connected");
  }

  // Rate, round-trip time and node load, each on its chart tab.
  void figures_move() {
    const std::string values = text_of("#chart-values");
    see(values + ".includes('↓')", "the chart shows the rates");
    // Read only once the arrow is there, so the starting value is a real rate and not the text
    // from before the first figures.
    const std::string first = page_.text("#chart-values");
    see(values + " !== " + quoted(first), "and they move");

    click("[data-chart-metric='rtt']", "the RTT tab");
    // The client runs in this same process, so an echo socket that opens here shows what the
    // client's user is allowed to do.
    if (platform::linux_icmp::open_echo_socket()) {
      see("/^RTT \\d/.test(" + values + ")", "shows a round-trip time");
      const std::string curve =
          "(document.getElementById('chart-primary') || {}).getAttribute('d')";
      // The path of the curve is compared instead of the text, since two equal round-trip times in
      // a row would leave the text unchanged.
      const std::string drawn = page_.eval("return " + curve);
      see(curve + " !== " + quoted(drawn), "its curve moves on");
    } else {
      // Outside net.ipv4.ping_group_range and without CAP_NET_RAW.
      journey_.missing("this machine lets this user send no ICMP echo for a round-trip time");
    }

    click("[data-chart-metric='load']", "the Load tab");
    see("/^Load \\d+ %/.test(" + values + ")", "shows the node's load");
    // The 45 s below leave room for three reads at 15 s apart.
    const std::string load = page_.text("#chart-values");
    // The client reads the load at most every 15 s.
    see(values + " !== " + quoted(load), "which changes with the next directory read", 45s);
    journey_.shot("connected-load");
    // stay_connected() later watches these same figures, so the tab left open here decides what it
    // sees moving.
    click("[data-chart-metric='speed']", "back to the rates");
  }

  void switch_node() {
    click("#phase-node", "the node button of the connected stage opens the picker");
    // Counting only enabled cards waits until both can be clicked, not just until they are drawn.
    see("document.querySelectorAll('#node-picker .node-card:not([disabled])').length === 2",
        "with both nodes");
    click("[data-node='hong-kong']", "choosing Hong Kong while connected");
    see(dialog_titled("Switch node?"), "asks Switch node?");
    journey_.shot("switch-node-dialog");
    click("#modal-primary", "Switch and connect");
    see(text_of("#phase-title") + " === 'Switching node...'", "the stage is switching");
    journey_.shot("switching", Journey::Moment::passing);
    // Phase and node name are tested in one evaluation, so "connected" cannot come from one moment
    // and "Hong Kong" from another.
    see(phase_is("connected") + " && " + text_of("#phase-node-name") + ".startsWith('Hong Kong')",
        "and connected again, on Hong Kong", 30s);
    see(text_of("#phase-title") + ".startsWith('Connected @')", "titled with the round-trip time");
    journey_.shot("connected-hong-kong");
  }

  // Leaves the sheet open; what follows has to close it or work within it.
  void open_connection_settings() {
    click("#route-mode", "the footer's route mode opens the settings");
    see("document.querySelector('.settings-sheet [data-mode]')", "on the route mode");
  }

  // Global, then strict with its confirmation; false when strict could not
  // be tried.
  bool modes() {
    open_connection_settings();
    click("[data-mode='global']", "Global");
    see(text_of("#route-mode") + " === 'Global mode'", "the footer says Global mode");
    see(phase_is("connected"), "still connected");
    journey_.shot("global");
    // Ends here still connected in global mode; the false result tells run_journey to close the
    // window itself.
    if (stand_ins_.nodes_on_loopback()) {
      journey_.missing("this machine has no address but loopback for a node strict mode accepts");
      return false;
    }
    // The sheet is not opened again, so this relies on it staying open after Global was chosen.
    click("[data-mode='strict']", "Strict");
    see(dialog_titled("Enable Strict mode?"), "asks Enable Strict mode?");
    journey_.shot("enable-strict-dialog");
    click("#modal-primary", "Enable Strict mode");
    see(text_of("#route-mode") + " === 'Strict mode'", "the footer says Strict mode", 30s);
    see(phase_is("connected"), "connected again under strict protection", 30s);
    journey_.shot("strict");
    return true;
  }

  void refused_close_then_exit() {
    page_.close_window();
    see(dialog_titled("Leave Strict mode?"), "closing the window is refused: Leave Strict mode?");
    journey_.expect(page_.text("#modal-primary") == "Quit client", "offering Quit client");
    // A limit of 0 ms still looks once, because wait_for evaluates the condition before it
    // compares the time.
    journey_.expect(page_.wait_for(phase_is("connected"), 0ms), "still connected behind it");
    journey_.shot("close-refused");
    stand_ins_served_only_their_own();
    // Reported before the last click, since the process may end as soon as Quit client is taken.
    journey_.finished();
    // The result is left unchecked: the program may be gone before the page can confirm the click,
    // and an expect() would turn a good exit into a failure.
    page_.click("#modal-primary");
  }

  // Left connected with the page polling: the stage stays connected and its
  // figures keep moving until `stay` has passed.
  void stay_connected(std::chrono::seconds stay) {
    // Ends in an open comparison, completed in the loop with the text last read.
    const std::string moved = phase_is("connected") + " && " + text_of("#chart-values") + " !== ";
    const auto until = std::chrono::steady_clock::now() + stay;
    int moves = 0;
    // `stay` must be above zero, or the loop never runs and the check on `moves` fails. The time
    // is compared between moves only, so the last wait can run past `until`.
    while (std::chrono::steady_clock::now() < until) {
      const std::string before = page_.text("#chart-values");
      // The first wait is silent, to avoid a printed line for each move. When it runs out, see()
      // waits another 30 s before failing, so figures that stand still end the journey after about
      // 60 s.
      if (!page_.wait_for(moved + quoted(before), 30s))
        see(moved + quoted(before),
            "the figures move on while connected, after " + std::to_string(moves) + " moves");
      ++moves;
    }
    journey_.expect(moves > 0, "connected for " + std::to_string(stay.count()) +
                                   " s, the figures moved " + std::to_string(moves) + " times");
  }

  // The strict exit returns from run_journey before the same check at its end, so that path makes
  // it here.
  void stand_ins_served_only_their_own() {
    journey_.expect(stand_ins_.unexpected().empty(), "the stand-ins saw only requests they serve");
  }

  void theme_shots() {
    click("#open-settings", "the settings button");
    click("[data-tab='appearance']", "the Appearance tab");
    click("[data-theme='light']", "Light");
    see("document.documentElement.dataset.theme === 'light'", "the page turns light");
    click("#close-settings", "closing the settings");
    // The sheet has to be gone before the picture, which is meant to show the stage in the new
    // theme.
    see("!document.querySelector('.settings-sheet')", "the sheet is gone");
    journey_.shot("connected-light");
    click("#open-settings", "the settings button again");
    // The Appearance tab is not chosen again, so this relies on the sheet reopening on the tab
    // last used.
    click("[data-theme='dark']", "Dark");
    see("document.documentElement.dataset.theme === 'dark'", "the page turns dark");
    click("#close-settings", "closing the settings");
    see("!document.querySelector('.settings-sheet')", "the sheet is gone");
    journey_.shot("connected-dark");
  }

  // The core killed from outside in each mode: the stage shows the core's
  // exit, strict mode says its protection ended, nothing of the core is
  // left, and Retry connects again.
  void core_killed_in_each_mode() {
    click("#select-node", "the node button opens the picker");
    see("document.querySelectorAll('#node-picker .node-card').length === 2", "with both nodes");
    click("[data-node='tokyo']", "choosing Tokyo");
    see(phase_is("ready"), "ready to connect");
    // The order counts: "rule" is only checked, never selected, so it must come first, and
    // "strict" must come last because skipping it leaves the function. Each round ends
    // disconnected, which the next Connect needs.
    for (const std::string mode : {"rule", "global", "strict"}) {
      if (mode == "strict" && stand_ins_.nodes_on_loopback()) {
        journey_.missing("this machine has no address but loopback for a node strict mode accepts");
        return;
      }
      choose_mode(mode);
      click("#connect", "Connect in " + mode + " mode");
      see(phase_is("connected"), "connected in " + mode + " mode", 30s);
      kill_core_and_see(mode);
      click("#retry-connect", "Retry");
      see(phase_is("connected"), "connects again with a new core", 30s);
      click("#disconnect", "Disconnect");
      // Leaving strict mode has to be confirmed; the other two modes disconnect at once.
      if (mode == "strict") {
        see(dialog_titled("Leave Strict mode?"), "asks Leave Strict mode?");
        click("#modal-primary", "Disconnect");
      }
      see(phase_is("ready"), "and disconnects", 30s);
    }
  }

 private:
  // Selects nothing for "rule", which is expected to be the mode already in force.
  void choose_mode(const std::string& mode) {
    if (mode == "rule") {
      journey_.expect(page_.text("#route-mode") == "Rule mode", "in rule mode");
      return;
    }
    open_connection_settings();
    click("[data-mode=" + quoted(mode) + "]", "the " + mode + " mode");
    // The strict branch has no click on the close button: confirming the dialog is expected to
    // close the sheet as well, and the check below holds it to that.
    if (mode == "strict") {
      see(dialog_titled("Enable Strict mode?"), "asks Enable Strict mode?");
      click("#modal-primary", "Enable Strict mode");
    } else {
      click("#close-settings", "closing the settings");
    }
    // Both must be gone, because the driver clicks only what is on top, and an overlay would keep
    // it from reaching Connect.
    see("!document.querySelector('.settings-sheet') && !document.querySelector('#modal-title')",
        "back on the stage");
    see(text_of("#route-mode") + " === " + quoted(route_mode_text(mode)), "the footer says so",
        30s);
  }

  static std::string route_mode_text(const std::string& mode) {
    return mode == "strict" ? "Strict mode" : mode == "global" ? "Global mode" : "Rule mode";
  }

  void kill_core_and_see(const std::string& mode) {
    const auto runtime = data_dir_ / "runtime";
    // Stays 0 when the file is missing or holds no number. The test for pid > 0 then keeps kill()
    // from running, where 0 would signal this whole process group.
    pid_t pid = 0;
    std::ifstream(runtime / "fake-core.pid") >> pid;
    journey_.expect(pid > 0 && ::kill(pid, SIGKILL) == 0, "the core is killed from outside");
    see(phase_is("error"), "the stage shows an error");
    journey_.expect(page_.text("#phase-subtitle").starts_with("VPN Core 已退出（"),
                    "saying the core exited");
    if (mode == "strict") {
      see(dialog_titled("Strict protection ended"), "strict mode says its protection ended");
      journey_.shot("strict-protection-ended");
      // The dialog has to be closed here, or it would lie over the Retry button the caller clicks
      // next.
      click("#modal-primary", "Close");
      see("!document.querySelector('#modal-title')", "the dialog closes");
    }
    journey_.shot(mode + "-core-killed");
    journey_.expect(process_gone(pid), "the killed core is reaped");
    journey_.expect(!std::filesystem::exists(runtime / "config.json"),
                    "its configuration is removed");
    // The permissions are compared whole, not masked: any bit for group, others or execution fails
    // the check, and so does a missing file.
    journey_.expect(std::filesystem::status(runtime / "core-last-error.log").permissions() ==
                        (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write),
                    "its error log is owner-only");
  }

  // Gone, not a zombie left unreaped.
  static bool process_gone(pid_t pid) {
    // Up to 300 looks 100 ms apart, about 30 s. An entry in /proc stays until the parent has
    // waited for the process, so its absence proves the reaping, which a successful kill() would
    // not.
    for (int tries = 0; tries < 300; ++tries) {
      if (!std::filesystem::exists("/proc/" + std::to_string(pid)))
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The demo account with a wrong password: the service refuses it and the
  // page says so, still on the sign-in screen.
  void wrong_password_refused() {
    fill_sign_in(kDemoIdentity, "wrong-password");
    page_.press(XK_Return);
    see(dialog_titled("Sign in failed"), "a wrong password ends in Sign in failed");
    journey_.expect(page_.text("#modal-body") == LOGIN_EXPIRED_TEXT,
                    "saying the sign-in is not accepted");
    journey_.expect(stand_ins_.sign_ins().size() == 1, "the service saw the sign-in");
    journey_.shot("sign-in-failed");
    click("#modal-primary", "Try again");
    see("!document.querySelector('#modal-title')", "closes the dialog");
    // Two single looks without waiting: the sign-in form must be there now and the client shell
    // must not.
    journey_.expect(page_.wait_for(kSignInShown, 0ms) && !page_.wait_for(kClientShown, 0ms),
                    "and the sign-in screen is still there");
  }

  void fill_sign_in(const std::string& identity, const std::string& password) {
    fill("identity", "the account field", identity);
    fill("password", "the password field", password);
    // The driver skips a character for which the keyboard has no key. Without one for '#',
    // "demo#0001" would arrive as "demo0001" and be caught here instead of as a puzzling refusal.
    journey_.expect(page_.eval("return document.getElementById('identity').value") == identity,
                    "the account field holds what was typed");
  }

  // Types into the field as a person does, after emptying it: what a failed
  // sign-in leaves there is the page's choice.
  void fill(const std::string& id, const std::string& what, const std::string& text) {
    click("#" + id, what + " takes a click");
    // Key events go to whatever has the focus, so typing must not begin before the field holds it.
    see("document.activeElement?.id === " + quoted(id), what + " holds the focus");
    // Setting the value from a script raises no input event; the page hears of the change through
    // the typing that follows.
    page_.eval("document.getElementById(" + quoted(id) + ").value = ''");
    page_.type(text);
  }

  PageDriver& page_;
  Journey& journey_;
  StandIns& stand_ins_;
  std::filesystem::path data_dir_;
};

// True when the journey has left the program itself (the confirmed strict
// exit); false when strict mode could not be tried here.
bool first_run(Steps& steps, PageDriver& page, StandIns& stand_ins, std::chrono::seconds stay) {
  // No node list before the picker has shown it loading: a read that came
  // back first would make the loading state too brief to see.
  stand_ins.hold_directory_reads();
  steps.sign_in(Steps::FirstTry::wrong_password);
  // Opens and leaves the picker while the reads are still held, so node_list() can open it again
  // and still find it loading.
  steps.click("#select-node", "the node button takes a click");
  steps.see("document.querySelector('#node-picker .node-panel')", "the picker opens");
  page.press(XK_Escape);
  steps.see(phase_is("ready"), "Escape closes the picker");
  steps.node_list();
  steps.connect();
  steps.figures_move();
  steps.switch_node();
  steps.click("#route-mode", "the footer's route mode takes a click");
  steps.see("document.querySelector('.settings-sheet')", "the settings sheet opens");
  page.press(XK_Escape);
  steps.see("!document.querySelector('.settings-sheet')", "Escape closes the settings");
  steps.theme_shots();
  // Only a "soak" run passes a stay above zero; it comes before modes(), which may end with the
  // program closed.
  if (stay.count() > 0)
    steps.stay_connected(stay);
  if (!steps.modes())
    return false;
  steps.refused_close_then_exit();
  return true;
}

void second_run(PageDriver& page, Journey& journey, const StandIns& stand_ins,
                const std::string& node) {
  journey.expect(page.wait_for(kClientShown, 30s), "it starts signed in");
  // One look is enough, as the shell is already known to be showing.
  journey.expect(!page.wait_for(kSignInShown, 0ms), "without the sign-in screen");
  journey.expect(stand_ins.sign_ins().empty(), "and without signing in again");
  if (!node.empty())
    journey.expect(page.wait_for(phase_is("ready") + " && " + text_of("#selected-name") +
                                 ".startsWith(" + quoted(node) + ")"),
                   "ready on " + node + ", the node chosen last time");
  journey.shot("signed-in");
}

}  // namespace

void run_journey(shell::AppHandle app, StandIns& stand_ins, const JourneyOptions& options) {
  const std::string& which = options.which;
  // Built first because its constructor waits up to 60 s for the window to appear; the journey's
  // clock starts after that.
  PageDriver page(app, options.screenshots);
  Journey journey(page, which);
  // The data directory is used only to find the fake core's files in a "killed" run.
  Steps steps(page, journey, stand_ins, app.app_data_dir().value_or(""));
  if (which == "first" || which == "soak") {
    // True means that Quit client has been clicked and the program is on its way out, so nothing
    // more may be asked of the page.
    if (first_run(steps, page, stand_ins, which == "soak" ? options.stay : std::chrono::seconds(0)))
      return;
  } else if (which == "killed") {
    steps.sign_in();
    steps.core_killed_in_each_mode();
  } else {
    second_run(page, journey, stand_ins, options.node);
  }
  journey.expect(stand_ins.unexpected().empty(), "the stand-ins saw only requests they serve");
  // Printed before the window is asked to close, since the process can end at any moment after
  // that.
  journey.finished();
  page.close_window();
}

}  // namespace kiv::acceptance
