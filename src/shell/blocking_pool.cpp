#include "shell/blocking_pool.h"

#include <atomic>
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
  int starting = 0;  // spares started but not yet idle
  int spinning = 0;  // idle workers looking for a job before they sleep
  std::atomic<std::size_t> queued = 0;  // jobs.size(), for the spinners
  std::size_t threads = 0;
  std::size_t unfinished = 0;  // queued or running
  bool stopping = false;
};

namespace {

constexpr auto kIdleLife = std::chrono::seconds(10);
constexpr auto kSpin = std::chrono::microseconds(50);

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

void worker(std::shared_ptr<BlockingPool::State> state, std::function<void()> job);

// A spare starts without a job and waits as an idle worker.
void start_spare(const std::shared_ptr<BlockingPool::State>& state) {
  try {
    std::thread(worker, state, nullptr).detach();
  } catch (...) {
    std::lock_guard lock(state->mutex);
    --state->starting;
    --state->threads;
    state->changed.notify_all();
  }
}

void worker(std::shared_ptr<BlockingPool::State> state, std::function<void()> job) {
  current_pool = state.get();
  std::unique_lock lock(state->mutex);
  if (!job)
    --state->starting;
  for (;;) {
    if (job) {
      // While jobs come in, one idle worker is kept ready, started here
      // rather than on the thread that spawns (the window's, for page calls).
      const bool spare = state->idle + state->starting == 0 && !state->stopping;
      if (spare) {
        ++state->starting;
        ++state->threads;
      }
      lock.unlock();
      if (spare)
        start_spare(state);
      run_job(job);
      lock.lock();
      --state->unfinished;
      state->changed.notify_all();
    }
    ++state->idle;
    // A burst of calls brings the next job within microseconds: found
    // here, it costs the spawning thread no wake-up.
    ++state->spinning;
    lock.unlock();
    const auto spin_until = std::chrono::steady_clock::now() + kSpin;
    while (state->queued.load(std::memory_order_relaxed) == 0 &&
           std::chrono::steady_clock::now() < spin_until)
      std::this_thread::yield();
    lock.lock();
    --state->spinning;
    const bool woken = state->wake.wait_for(
        lock, kIdleLife, [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!woken || state->jobs.empty())
      break;
    job = std::move(state->jobs.front());
    state->jobs.pop_front();
    state->queued = state->jobs.size();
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
    std::unique_lock lock(state_->mutex);
    ++state_->unfinished;
    // Only hand to idle workers as many jobs as there are idle workers.
    if (state_->idle > static_cast<int>(state_->jobs.size())) {
      state_->jobs.push_back(std::move(job));
      state_->queued = state_->jobs.size();
      // Each spinner looks at the queue once more before it sleeps.
      if (state_->spinning >= static_cast<int>(state_->jobs.size()))
        return;
      // Woken after the unlock, the worker finds the mutex free instead of
      // waking only to wait for it.
      lock.unlock();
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
