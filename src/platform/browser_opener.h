#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"

namespace kiv::platform {

// Hands a web address to the system's default browser.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Succeeds as soon as the opener program has started; nobody waits for the
  // browser, so a browser that fails later goes unnoticed. The address is
  // passed on as it is, never through a shell. Fails with the system's error
  // text when the program cannot be started.
  virtual Status open(std::string_view url) const = 0;
};

// The desktop's own opener (xdg-open on Linux), looked up on PATH.
std::shared_ptr<BrowserOpener> make_system_browser_opener();

}  // namespace kiv::platform
