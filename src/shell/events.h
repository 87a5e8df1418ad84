#pragma once

#include <optional>
#include <string>
#include <variant>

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

// Run events, delivered on the main thread to the handler given to run().
struct Ready {};
struct ExitRequested {
  std::optional<int> code;  // none when the last window closed
  bool prevented = false;
  void prevent_exit() { prevented = true; }
};
struct Exiting {};
using RunEvent = std::variant<Ready, ExitRequested, Exiting>;

}  // namespace kiv::shell
