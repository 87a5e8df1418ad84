#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kiv::fake {

// A single thread that runs posted tasks in order, standing in for the
// window system's main loop. Tasks hold no reference to the loop itself, so
// a task may drop the last owner of whatever owns the loop.
class MainLoop {
 public:
  using Task = std::move_only_function<void()>;

  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // False once the loop has ended; the task is then dropped unrun.
  bool post(Task task);
  // From a task: the loop ends after that task; the rest is dropped.
  void end_after_current();
  // Ends the loop (dropping what is queued) and joins it unless called from it.
  void stop();
  bool on_loop_thread() const;
  bool ended() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool ending = false;
  };
  static void run(std::shared_ptr<State> state);
  // Drops the queue outside the lock: a dropped task may answer a page call.
  void end(std::unique_lock<std::mutex> lock);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kiv::fake
