// Drives the real window as a user does: pointer and keyboard go through the
// X server's test extension (the input path of a person's mouse and keys, so
// GTK and WebKit see ordinary trusted events), and what the page shows is
// read by running scripts in it. Lives on a thread of its own, never the
// GTK one: every call blocks until the window has answered.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.h"

struct _XDisplay;

namespace kiv::acceptance {

using namespace std::chrono_literals;

class PageDriver {
 public:
  PageDriver(shell::AppHandle app, std::filesystem::path screenshots);
  ~PageDriver();
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  // Runs the body of an async function in the page; its result as text, or
  // "script error: ..." / "no answer from the window".
  std::string eval(const std::string& body);
  // Polls the page expression `condition` until it holds.
  bool wait_for(const std::string& condition, std::chrono::milliseconds limit = 30s);
  // Waits until nothing that will end is still moving in the page.
  bool still(std::chrono::milliseconds limit);
  // The trimmed text content of the first match, "" when there is none.
  std::string text(const std::string& selector);

  // Waits until a person could click the first match (shown, opaque,
  // enabled, no longer moving), points at its middle and clicks; false when
  // that does not happen within `limit`. A click that reached the page as
  // no click event is said on standard output and tried once more.
  bool click(const std::string& selector, std::chrono::milliseconds limit = 30s);
  // Types printable ASCII into whatever has the keyboard focus.
  void type(std::string_view text);
  void press(unsigned long keysym);
  // What a window manager's close button does: WM_DELETE_WINDOW.
  void close_window();

  // The page as shown, into <screenshots>/<name>.png.
  bool screenshot(const std::string& name);

 private:
  template <class T, class Fn>
  T on_main(Fn fn, T fallback);
  // "clicked", "replaced" (press and release met different elements),
  // "nothing" (no click event), or "" (nothing to click).
  std::string click_once(const std::string& selector, std::chrono::milliseconds limit);
  void key(unsigned long keysym, bool shifted);
  void settle();

  shell::AppHandle app_;
  std::filesystem::path screenshots_;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace kiv::acceptance
