#include "shell/blocking_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kiv::shell {

struct BlockingPool::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  int idle = 0;
  std::size_t threads = 0;
  std::size_t unfinished = 0;  // queued or running
  bool stopping = false;
};

namespace {

constexpr auto kIdleLife = std::chrono::seconds(10);

// The pool whose worker this thread is, so that wait_idle from a job does not
// wait for itself.
thread_local const BlockingPool::State* current_pool = nullptr;

void run_job(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The job's responder, dropped with it, answers the page.
  }
  job = nullptr;
}

void worker(std::shared_ptr<BlockingPool::State> state, std::function<void()> job) {
  current_pool = state.get();
  std::unique_lock lock(state->mutex, std::defer_lock);
  for (;;) {
    run_job(job);
    lock.lock();
    --state->unfinished;
    state->changed.notify_all();
    ++state->idle;
    const bool woken = state->wake.wait_for(
        lock, kIdleLife, [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!woken || state->jobs.empty())
      break;
    job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
  }
  --state->threads;
  state->changed.notify_all();
}

}  // namespace

BlockingPool::BlockingPool() : state_(std::make_shared<State>()) {}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void BlockingPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->unfinished;
    // Only hand to idle workers as many jobs as there are idle workers.
    if (state_->idle > static_cast<int>(state_->jobs.size())) {
      state_->jobs.push_back(std::move(job));
      state_->wake.notify_one();
      return;
    }
    ++state_->threads;
  }
  try {
    std::thread(worker, state_, std::move(job)).detach();
  } catch (...) {
    std::lock_guard lock(state_->mutex);
    --state_->threads;
    --state_->unfinished;
    state_->changed.notify_all();
    throw;
  }
}

void BlockingPool::wait_idle() {
  const std::size_t own = current_pool == state_.get() ? 1 : 0;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->unfinished == own; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace kiv::shell
