/*
 * Runs posted tasks one at a time on a thread that shares only a State object with the MainLoop.
 * Setting ending under the mutex makes that thread quit before its next task. Rejected and dropped
 * tasks are destroyed after unlocking, since a task's destructor may run code that takes the same
 * mutex.
 */
#include "fakes/shell/main_loop.h"

#include <utility>

namespace kiv::fake {

MainLoop::MainLoop() : state_(std::make_shared<State>()), thread_(&MainLoop::run, state_) {}

MainLoop::~MainLoop() {
  stop();
}

bool MainLoop::post(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->ending) {
    lock.unlock();
    task = nullptr;
    return false;
  }
  state_->tasks.push_back(std::move(task));
  state_->wake.notify_one();
  return true;
}

void MainLoop::end_after_current() {
  end(std::unique_lock(state_->mutex));
}

void MainLoop::stop() {
  end(std::unique_lock(state_->mutex));
  // A second stop() finds the thread already joined or detached.
  if (!thread_.joinable()) {
    return;
  }
  if (on_loop_thread()) {
    thread_.detach();  // the loop only touches its shared state from here on
  } else {
    thread_.join();
  }
}

bool MainLoop::on_loop_thread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

bool MainLoop::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ending;
}

void MainLoop::end(std::unique_lock<std::mutex> lock) {
  state_->ending = true;
  std::deque<Task> dropped = std::exchange(state_->tasks, {});
  state_->wake.notify_all();
  lock.unlock();
  dropped.clear();
}

void MainLoop::run(std::shared_ptr<State> state) {
  for (;;) {
    std::unique_lock lock(state->mutex);
    state->wake.wait(lock, [&] { return state->ending || !state->tasks.empty(); });
    if (state->ending) {
      return;
    }
    Task task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    // Runs unlocked, so a task may itself post or end the loop.
    task();
  }
}

}  // namespace kiv::fake
