// A service that holds every request until released, then fails it as an
// unreachable service would: for the probe runs whose lifecycle operation
// must still be under way while the window is tried.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/program.h"
#include "platform/http_transport.h"
#include "shell/gtk/main_thread.h"

namespace kiv::probe {

struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> waiting;  // the address of each held request

  void wait(const std::string& url) {
    std::unique_lock lock(mutex);
    waiting.push_back(url);
    changed.wait(lock, [&] { return released; });
    std::erase(waiting, url);
  }
  // A bound for a program that never answers, so the run still reports.
  void wait_released_or(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return released; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  bool waits_for(std::string_view path) {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(
        waiting, [&](const std::string& url) { return url.find(path) != std::string::npos; });
  }
};

class HeldClient final : public platform::HttpClient {
 public:
  explicit HeldClient(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  platform::HttpOutcome send(const platform::HttpRequest& request) override {
    hold_->wait(request.url);
    return platform::SendFailure{.kind = platform::SendFailure::Kind::other, .detail = "held"};
  }

 private:
  std::shared_ptr<Hold> hold_;
};

class HeldTransport final : public platform::HttpTransport {
 public:
  explicit HeldTransport(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  Result<std::unique_ptr<platform::HttpClient>> build_client() override {
    return std::unique_ptr<platform::HttpClient>(std::make_unique<HeldClient>(hold_));
  }

 private:
  std::shared_ptr<Hold> hold_;
};

// The program with every service request held, and `run` started on the
// main loop once the page has made its first call (it is up and listening).
inline void run_with_service_held(
    ProgramHooks& hooks, std::function<void(shell::AppHandle, std::shared_ptr<Hold>)> run) {
  auto hold = std::make_shared<Hold>();
  hooks.add_seams = [hold](const shell::AppHandle& app) {
    app.shell().platform().manage(
        std::shared_ptr<platform::HttpTransport>(std::make_shared<HeldTransport>(hold)));
  };
  auto started = std::make_shared<bool>(false);
  hooks.watch_call = [hold, started, run = std::move(run)](shell::AppHandle app,
                                                           shell::PageCall call) {
    if (!std::exchange(*started, true))
      shell::gtk::later_on_main_thread([app, hold, run] { run(app, hold); });
    return call;
  };
}

}  // namespace kiv::probe
