/*
 * Lets tests send page commands through the real dispatcher on a fake shell and read back the
 * answers. SetUp registers the recording opener and starts the shell with the handler from
 * on_command, which a derived fixture can override. A normal call goes in through the shell, while
 * call_raw hands the handler a hand-built PageCall on the main thread; both give up after 30
 * seconds with a test failure.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "fakes/shell/fake_shell.h"
#include "platform/browser_opener.h"
#include "storage/state_access.h"
#include "storage/state_lock.h"
#include "support/handle_as_set_up.h"

namespace kiv::testing {

// Records every address it is asked to open and the thread it was asked on.
class RecordingOpener final : public platform::BrowserOpener {
 public:
  explicit RecordingOpener(const shell::Shell& shell) : shell_(shell) {}

  Status open(std::string_view url) const override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is looked at, so an attempt that fails still counts as opened
    // and both lists stay the same length.
    opened_.emplace_back(url);
    on_main_thread_.push_back(shell_.on_main_thread());
    if (failure_) {
      return fail(*failure_);
    }
    return {};
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<bool> on_main_thread() const {
    std::lock_guard lock(mutex_);
    return on_main_thread_;
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  const shell::Shell& shell_;
  // Mutable, like the two lists, because open is const yet has to record.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  mutable std::vector<bool> on_main_thread_;
  std::optional<std::string> failure_;
};

// The fake shell running the real dispatcher over the registered shared
// objects, with the browser opener replaced.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_->platform().manage<platform::BrowserOpener>(opener_));
    shell::AppSpec spec;
    spec.on_command = on_command();
    ASSERT_TRUE(shell_->start(std::move(spec)));
  }

  virtual std::function<void(shell::AppHandle, shell::PageCall)> on_command() {
    return dispatch_command;
  }

  fake::CallOutcome call(std::string command, std::string args_json = "{}") {
    auto answer = shell_->call(std::move(command), std::move(args_json));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return answer.get();
  }

  // A call that carries raw bytes instead of JSON arguments.
  fake::CallOutcome call_raw(std::string command) {
    // Shared with the responder's callback, so the promise outlives this function if the answer
    // comes only after the wait below has given up.
    auto promise = std::make_shared<std::promise<fake::CallOutcome>>();
    auto answer = promise->get_future();
    shell::Responder responder([promise](bool ok, std::string text) {
      promise->set_value(fake::CallOutcome{ok, std::move(text)});
    });
    // The lambda below captures handler, command and responder by reference, which holds only
    // because get() blocks until it has run.
    auto handler = on_command();
    shell_
        ->run_on_main([&] {
          handler(app_, shell::PageCall{.command = std::move(command),
                                        .args_json = "{}",
                                        .responder = std::move(responder),
                                        .raw_body = true});
        })
        .get();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return answer.get();
  }

  // Members are initialised in declaration order and those below are built from earlier ones, so
  // shell_ must stay first.
  std::shared_ptr<fake::FakeShell> shell_ = fake::FakeShell::create();
  shell::AppHandle app_ = shell_->handle();
  // Registered at once: a derived SetUp may fill the state before this one runs.
  HandleAsSetUp setup_ = set_up_handle(app_);
  std::shared_ptr<StateLock> state_ = setup_.state;
  std::shared_ptr<LifecycleGate> gate_ = setup_.lifecycle_gate;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>(*shell_);
};

}  // namespace kiv::testing
