#pragma once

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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kiv::shell
