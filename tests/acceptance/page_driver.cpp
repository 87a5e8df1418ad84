#include "acceptance/page_driver.h"

#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "shell/gtk/main_thread.h"
#include "shell/window_steps.h"

// Last: Xlib's macros (Status, Bool, ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace kiv::acceptance {
namespace {

// A stray BadWindow (the window already gone at exit) must not end the
// process the way Xlib's default handler does.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

// An animation that will end (not an ever-turning ring) still running;
// `a` names the animation.
constexpr const char* kEnding =
    "(a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity";

// How long the main loop may take to answer: on a loaded machine it has
// been seen to stall for more than 10 s.
constexpr auto kMainLoopLimit = 60s;

struct Point {
  int x = 0;
  int y = 0;
};

}  // namespace

PageDriver::PageDriver(shell::AppHandle app, std::filesystem::path screenshots)
    : app_(std::move(app)), screenshots_(std::move(screenshots)) {
  XSetErrorHandler(ignore_x_error);
  display_ = XOpenDisplay(nullptr);
  if (!display_)
    throw std::runtime_error("the driver cannot open the X display");
  // The window exists before any of this runs; it is shown a little later
  // (much later on a loaded machine).
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (window_ == 0 && std::chrono::steady_clock::now() < end) {
    window_ = on_main<unsigned long>(
        [](shell::AppHandle app) -> unsigned long {
          auto* window = GTK_WIDGET(shell::probe::real_shell(app).gtk_window("main"));
          GdkWindow* own = window ? gtk_widget_get_window(window) : nullptr;
          return own ? gdk_x11_window_get_xid(own) : 0;
        },
        0);
    if (window_ == 0)
      std::this_thread::sleep_for(50ms);
  }
  std::filesystem::create_directories(screenshots_);
}

PageDriver::~PageDriver() {
  if (display_)
    XCloseDisplay(display_);
}

template <class T, class Fn>
T PageDriver::on_main(Fn fn, T fallback) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  shell::gtk::on_main_thread([app = app_, fn, done] { done->set_value(fn(app)); });
  if (answer.wait_for(kMainLoopLimit) != std::future_status::ready)
    return fallback;
  return answer.get();
}

std::string PageDriver::eval(const std::string& body) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  shell::gtk::on_main_thread([app = app_, body, done] {
    shell::probe::in_page(app, body, [done](std::string text) { done->set_value(text); });
  });
  if (answer.wait_for(kMainLoopLimit) != std::future_status::ready)
    return "no answer from the window";
  return answer.get();
}

bool PageDriver::wait_for(const std::string& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::string body = "return String(Boolean(" + condition + "));";
  do {
    if (eval(body) == "true")
      return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool PageDriver::still(std::chrono::milliseconds limit) {
  return wait_for("!document.getAnimations().some(" + std::string(kEnding) + ")", limit);
}

std::string PageDriver::text(const std::string& selector) {
  return eval("const e = document.querySelector(" + quoted(selector) +
              "); return e ? e.textContent.trim() : '';");
}

std::string PageDriver::click_once(const std::string& selector, std::chrono::milliseconds limit) {
  // The middle of the first usable match, on top there and where it stays
  // for 100 ms with nothing around it still moving.
  const std::string find =
      "const usable = (e) => { const s = getComputedStyle(e);"
      "  return e.getClientRects().length && !e.disabled && s.visibility !== 'hidden' &&"
      "    s.opacity !== '0'; };"
      // An entry that has not started yet stands still too.
      "const moving = (e) => { for (let n = e; n; n = n.parentElement)"
      "  if (n.getAnimations().some(" +
      std::string(kEnding) +
      ")) return true;"
      "  return false; };"
      "const spot = () => {"
      "  const e = [...document.querySelectorAll(" +
      quoted(selector) +
      ")].find(usable);"
      "  if (!e) return '';"
      "  e.scrollIntoView({block: 'nearest'});"
      "  const r = e.getBoundingClientRect();"
      "  const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);"
      // In view and on top there: a sheet that has not slid in yet is
      // still beside the window.
      "  const hit = document.elementFromPoint(x, y);"
      "  return hit && e.contains(hit) && !moving(e) ? JSON.stringify([x, y]) : ''; };"
      // What the press and the release land on, to tell a lost click.
      "if (!window.kivWatch) { window.kivWatch = {};"
      "  document.addEventListener('mousedown', (ev) => { kivWatch.down = ev.target; }, true);"
      "  document.addEventListener('mouseup', () => { kivWatch.up = true;"
      "    kivWatch.replaced = !!kivWatch.down && !kivWatch.down.isConnected; }, true);"
      "  document.addEventListener('click', (ev) => { kivWatch.clicked = ev.target; }, true); }"
      "Object.assign(kivWatch, {down: null, up: false, replaced: false, clicked: null});"
      "const before = spot();"
      "await new Promise((r) => setTimeout(r, 100));"
      "return before === spot() ? before : '';";
  const auto end = std::chrono::steady_clock::now() + limit;
  nlohmann::json spot;
  while (!(spot = nlohmann::json::parse(eval(find), nullptr, false)).is_array() ||
         spot.size() != 2) {
    if (std::chrono::steady_clock::now() > end)
      return "";
    std::this_thread::sleep_for(50ms);
  }
  const Point origin = on_main<Point>(
      [](shell::AppHandle app) {
        auto* view = GTK_WIDGET(shell::probe::real_shell(app).web_view("main"));
        Point p;
        gdk_window_get_origin(gtk_widget_get_window(view), &p.x, &p.y);
        GtkAllocation box;
        gtk_widget_get_allocation(view, &box);
        if (!gtk_widget_get_has_window(view)) {
          p.x += box.x;
          p.y += box.y;
        }
        return p;
      },
      Point{});
  XTestFakeMotionEvent(display_, DefaultScreen(display_), origin.x + spot[0].get<int>(),
                       origin.y + spot[1].get<int>(), CurrentTime);
  XFlush(display_);
  std::this_thread::sleep_for(60ms);
  // As a window manager does on a click: the window takes the keyboard.
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XFlush(display_);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  settle();
  // A press and a release on different elements make no click. The input
  // reaches the page on a path of its own: wait for the release, then one
  // task, after which its click has been dispatched.
  const std::string outcome = eval(
      "for (const end = performance.now() + 15000; !kivWatch.up && performance.now() < end;)"
      "  await new Promise((r) => setTimeout(r, 20));"
      "await new Promise((r) => setTimeout(r, 0));"
      // A render that rewrote the element between press and release sends the
      // click to an ancestor both share: the element itself never had it.
      "const on = kivWatch.clicked && kivWatch.clicked.closest && kivWatch.clicked.closest(" +
      quoted(selector) +
      ");"
      "return on ? 'clicked' : kivWatch.replaced ? 'replaced' : 'nothing';");
  return outcome;
}

bool PageDriver::click(const std::string& selector, std::chrono::milliseconds limit) {
  // A person whose click did nothing clicks again, once; the loss is said.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string outcome = click_once(selector, limit);
    if (outcome == "clicked" || outcome.empty())
      return outcome == "clicked";
    std::printf("  lost click on %s: %s\n", selector.c_str(),
                outcome == "replaced" ? "the page replaced it between press and release"
                                      : "no click event reached the page");
    std::fflush(stdout);
  }
  return false;
}

void PageDriver::key(unsigned long keysym, bool shifted) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  if (code == 0)
    return;
  if (shifted)
    XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shifted)
    XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XFlush(display_);
  std::this_thread::sleep_for(15ms);
}

void PageDriver::type(std::string_view text) {
  for (const char c : text) {
    // Printable ASCII keysyms are the characters themselves.
    const auto keysym = static_cast<unsigned long>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    key(keysym, code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) != keysym);
  }
  settle();
}

void PageDriver::press(unsigned long keysym) {
  key(keysym, false);
  settle();
}

void PageDriver::close_window() {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
}

bool PageDriver::screenshot(const std::string& name) {
  const auto path = (screenshots_ / (name + ".png")).string();
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  shell::gtk::on_main_thread([app = app_, path, done] {
    shell::probe::save_screenshot(app, path, [done] { done->set_value(true); });
  });
  return answer.wait_for(kMainLoopLimit) == std::future_status::ready && answer.get();
}

// Lets the window take in what was sent before the next look at the page.
void PageDriver::settle() {
  XSync(display_, False);
  std::this_thread::sleep_for(80ms);
}

}  // namespace kiv::acceptance
