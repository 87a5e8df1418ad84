#include "shell/blocking_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kiv::shell {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  int idle = 0;
  bool stopping = false;
};

namespace {

constexpr auto kIdleLife = std::chrono::seconds(10);

void run_job(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The job's responder, dropped with it, answers the page.
  }
  job = nullptr;
}

void worker(std::shared_ptr<BlockingPool::State> state, std::function<void()> job) {
  for (;;) {
    run_job(job);
    std::unique_lock lock(state->mutex);
    ++state->idle;
    const bool woken = state->wake.wait_for(
        lock, kIdleLife, [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!woken || state->jobs.empty())
      return;
    job = std::move(state->jobs.front());
    state->jobs.pop_front();
  }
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
    // Only hand to idle workers as many jobs as there are idle workers.
    if (state_->idle > static_cast<int>(state_->jobs.size())) {
      state_->jobs.push_back(std::move(job));
      state_->wake.notify_one();
      return;
    }
  }
  std::thread(worker, state_, std::move(job)).detach();
}

}  // namespace kiv::shell
