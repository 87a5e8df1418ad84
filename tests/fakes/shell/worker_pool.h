#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kiv::fake {

// Blocking workers: a job never waits for a free thread, a new one is made
// when all are busy. Threads keep only the shared state alive, so a job may
// drop the last owner of the pool.
class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> job);
  // Until no job is queued or running.
  void wait_idle();
  // Lets running and queued jobs finish, then ends every thread.
  void stop();
  std::size_t thread_count() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable work;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t unfinished = 0;
    bool stopping = false;
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace kiv::fake
