#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kiv::shell {

// Runs each job on a worker of its own: an idle worker when there is one,
// a new thread otherwise, so the pool grows with demand and has no cap.
// Idle workers end after a while. Workers never outlive their job's need
// for the pool: they share its state, so dropping the pool is safe while
// jobs still run.
class BlockingPool {
 public:
  BlockingPool();
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // A job that throws is ended there; whatever it was to answer is dropped.
  void spawn(std::function<void()> job);

  // Until no job is queued or running. Called from one of this pool's jobs,
  // it does not wait for that job itself.
  void wait_idle();
  // Worker threads alive now, busy or idle.
  std::size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kiv::shell
