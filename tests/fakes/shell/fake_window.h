/*
 * A fake window that records calls in atomics, so a test can read the counts while another thread
 * makes the calls.
 */
#pragma once

#include <atomic>
#include <string>

#include "shell/shell.h"

namespace kiv::fake {

// Counts what was asked of it; never waits for the main thread.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status set_focus() override;
  Status hide() override;

  int shown() const { return shown_; }
  int focused() const { return focused_; }
  int hidden() const { return hidden_; }
  bool visible() const { return visible_; }
  bool destroyed() const { return destroyed_; }
  // Nothing sets this back: show, focus and hide fail from here on, while the counts stay
  // readable.
  void destroy() { destroyed_ = true; }

 private:
  Status gone() const;

  std::string label_;
  std::atomic<int> shown_{0};
  std::atomic<int> focused_{0};
  std::atomic<int> hidden_{0};
  // Counts as visible before the first show().
  std::atomic<bool> visible_{true};
  std::atomic<bool> destroyed_{false};
};

}  // namespace kiv::fake
