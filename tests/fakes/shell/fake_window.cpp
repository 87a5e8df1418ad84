/*
 * Each window call counts itself and succeeds until the window is destroyed; from then on it
 * answers a failure that names the window and leaves counts and visibility as they were.
 */
#include "fakes/shell/fake_window.h"

#include <utility>

namespace kiv::fake {

FakeWindow::FakeWindow(std::string label) : label_(std::move(label)) {}

Status FakeWindow::gone() const {
  return fail("window " + label_ + " was destroyed");
}

Status FakeWindow::show() {
  if (destroyed_) {
    return gone();
  }
  ++shown_;
  visible_ = true;
  return {};
}

Status FakeWindow::set_focus() {
  if (destroyed_) {
    return gone();
  }
  ++focused_;
  return {};
}

Status FakeWindow::hide() {
  if (destroyed_) {
    return gone();
  }
  ++hidden_;
  visible_ = false;
  return {};
}

}  // namespace kiv::fake
