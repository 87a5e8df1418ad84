/*
 * Runs jobs on detached threads that share a State object with the pool. The counters change only
 * under its mutex, and stop() waits for the thread count to fall, as there is nothing to join.
 */
#include "fakes/shell/worker_pool.h"

#include <thread>
#include <utility>

namespace kiv::fake {
namespace {

// Which pool's thread we are on, so stop() called from a job does not wait for itself.
thread_local const void* current_pool = nullptr;

}  // namespace

WorkerPool::WorkerPool() : state_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::spawn(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    return;
  }
  state_->jobs.push_back(std::move(job));
  ++state_->unfinished;
  // A thread that was woken but has not taken its job still counts as idle, so the whole queue is
  // compared: 2 jobs against 1 idle thread starts another.
  if (state_->jobs.size() > state_->idle) {
    ++state_->threads;
    ++state_->idle;
    std::thread(&WorkerPool::run, state_).detach();
  }
  state_->work.notify_one();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->unfinished == 0; });
}

void WorkerPool::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  // A job's own thread cannot end before the job returns, so it is left out of the wait.
  const std::size_t self = current_pool == state_.get() ? 1 : 0;
  state_->changed.wait(lock, [&] { return state_->threads == self; });
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void WorkerPool::run(std::shared_ptr<State> state) {
  current_pool = state.get();
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->work.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->jobs.empty()) {
      break;
    }
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    --state->idle;
    lock.unlock();
    job();
    // Destroys the captures unlocked, as they may own the pool.
    job = nullptr;
    lock.lock();
    ++state->idle;
    --state->unfinished;
    state->changed.notify_all();
  }
  --state->idle;
  --state->threads;
  state->changed.notify_all();
}

}  // namespace kiv::fake
